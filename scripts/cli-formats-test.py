#!/usr/bin/env python3
"""zentora-cli's tables read back by real parsers: `currencies --json` by
Python's json, `--csv` and `--csv=ru` by its csv module, each record compared
with the bank's document it came from, digit for digit.

Usage: cli-formats-test.py ZENTORA_CLI TESTDATA_CBR_FOLDER

A local stand-in for the bank serves the real documents of the folder, and one
made from the newest with names that a careless writer would split (quotes,
commas, semicolons) or that a spreadsheet would run as formulas. The runs keep no rates (--no-store, a cache folder of
their own).
"""

import csv
import http.server
import io
import json
import os
import re
import socketserver
import subprocess
import sys
import tempfile
import threading
import urllib.parse
from decimal import Decimal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from localbank import SERVICE_PATH, bank_handler, load_documents, serve  # noqa: E402

TRICKY_DAY = (2020, 1, 1)
TRICKY_NAMES = {"USD": 'Доллар "США"; тест, 1', "EUR": "Евро;\tи \"ещё\"",
                # What a spreadsheet would run as formulas, were they written as they are.
                "GBP": '=HYPERLINK("http://x.example/","x")', "AMD": "+SUM(1;2)", "AZN": "-2+3",
                "AUD": "@SUM(1)"}


def as_csv_text(name):
    """A name as both CSV forms write it: text that a spreadsheet would run as
    a formula starts with an apostrophe."""
    return "'" + name if name[:1] in ("=", "+", "-", "@", "\t", "\r") else name


def with_tricky_names(docs):
    """The documents and one more, on TRICKY_DAY: the newest with names that
    hold quotes, commas, semicolons and a tab."""
    newest = docs[max(docs)].decode("windows-1251")
    tricky = re.sub(r'ValCurs Date="[0-9.]+"', 'ValCurs Date="01.01.2020"', newest, count=1)
    for code, name in TRICKY_NAMES.items():
        escaped = name.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
        tricky = re.sub(r"(<CharCode>%s</CharCode><Nominal>\d+</Nominal><Name>)[^<]*" % code,
                        lambda m, e=escaped: m.group(1) + e, tricky, count=1)
    docs[TRICKY_DAY] = tricky.encode("windows-1251")
    return docs


def records_of(document):
    """The currencies of a document as the bank writes them: code, name, nominal, value, per unit."""
    text = document.decode("windows-1251")
    day = re.search(r'ValCurs Date="(\d\d)\.(\d\d)\.(\d{4})"', text).groups()
    out = []
    for v in re.finditer(r"<Valute ID=\"[^\"]+\">(.*?)</Valute>", text):
        body = v.group(1)

        def field(tag):
            m = re.search(r"<%s>([^<]*)</%s>" % (tag, tag), body)
            return m.group(1) if m else None

        name = field("Name").replace("&quot;", '"').replace("&lt;", "<").replace("&amp;", "&")
        out.append({
            "code": field("CharCode"),
            "name": name.strip(),
            "nominal": int(field("Nominal")),
            "value": Decimal(field("Value").replace(",", ".")),
            "valueText": field("Value").replace(",", "."),
            "unit": Decimal(field("VunitRate").replace(",", ".")) if field("VunitRate") else None,
        })
    return (int(day[2]), int(day[1]), int(day[0])), out


failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def run(exe, port, cache, args):
    env = dict(os.environ, XDG_CACHE_HOME=cache, LANG="C.UTF-8")
    full = [exe, "--no-store", "--bank-url", f"http://127.0.0.1:{port}{SERVICE_PATH}"] + args
    p = subprocess.run(full, capture_output=True, env=env, timeout=60)
    if p.returncode != 0:
        failures.append(f"{args}: exit {p.returncode}: {p.stderr.decode('utf-8', 'replace')}")
    return p.stdout


def compare(label, rows, day, want, dated, number, named=lambda t: t):
    check(f"{label}: records", len(rows), len(want))
    for got, w in zip(rows, want):
        where = f"{label} {w['code']}"
        check(f"{where}: date", got["date"], dated(day))
        check(f"{where}: code", got["code"], w["code"])
        check(f"{where}: name", got["name"], named(w["name"]))
        check(f"{where}: nominal", int(got["nominal"]), w["nominal"])
        # Exact: the digits as published, trailing zeros and all.
        check(f"{where}: value", got["value"], number(w["valueText"]))
        unit = Decimal(got["unitRate"].replace(",", "."))
        check(f"{where}: per unit", unit, w["value"] / w["nominal"])
        if w["unit"] is not None:
            check(f"{where}: per unit as published", unit, w["unit"])


def main():
    exe, folder = sys.argv[1], sys.argv[2]
    documents = with_tricky_names(load_documents(folder))
    server, port = serve(bank_handler(documents, []))
    keys = ["date", "code", "name", "nominal", "value", "unitRate"]
    iso = lambda d: "%04d-%02d-%02d" % d
    dotted = lambda d: "%02d.%02d.%04d" % (d[2], d[1], d[0])
    with tempfile.TemporaryDirectory() as cache:
        for (y, m, d), document in sorted(documents.items()):
            asked = "%02d.%02d.%04d" % (d, m, y)
            day, want = records_of(document)

            out = run(exe, port, cache, ["currencies", asked, "--json"])
            records = json.loads(out.decode("utf-8"))
            check(f"{asked} json: keys", [list(r) for r in records], [keys] * len(records))
            for r in records:
                check(f"{asked} json {r.get('code')}: nominal type", type(r["nominal"]), int)
                check(f"{asked} json {r.get('code')}: value type", type(r["value"]), str)
            compare(f"{asked} json", records, day, want, iso, lambda t: t)

            out = run(exe, port, cache, ["currencies", asked, "--csv"])
            check(f"{asked} csv: no byte order mark", out[:3] != b"\xef\xbb\xbf", True)
            check(f"{asked} csv: CRLF line ends", out.count(b"\r\n"), len(want) + 1)
            rows = list(csv.reader(io.StringIO(out.decode("utf-8"), newline=""), strict=True))
            check(f"{asked} csv: header", rows[0], keys)
            compare(f"{asked} csv", [dict(zip(keys, r)) for r in rows[1:]], day, want, iso, lambda t: t,
                    as_csv_text)

            out = run(exe, port, cache, ["--csv=ru", "currencies", asked])
            check(f"{asked} csv=ru: byte order mark", out[:3], b"\xef\xbb\xbf")
            rows = list(csv.reader(io.StringIO(out.decode("utf-8-sig"), newline=""), delimiter=";", strict=True))
            check(f"{asked} csv=ru: header", rows[0], ["Дата", "Код", "Валюта", "Номинал", "Курс", "За единицу"])
            compare(f"{asked} csv=ru", [dict(zip(keys, r)) for r in rows[1:]], day, want, dotted,
                    lambda t: t.replace(".", ","), as_csv_text)
    server.shutdown()
    if failures:
        for f in failures[:40]:
            print("cli-formats-test: " + f)
        print(f"cli-formats-test: {len(failures)} failure(s)")
        return 1
    print("cli-formats-test: JSON, CSV and CSV-ru read back exactly for", len(documents), "documents")
    return 0


if __name__ == "__main__":
    sys.exit(main())
