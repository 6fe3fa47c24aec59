#!/usr/bin/env python3
"""convert --file read back as other programs read it: every payment file of
testdata/payments in --csv and --csv=ru (Python's csv) and --json (its json),
each row checked against the bank's own document (the rate of the newest
document on or before its day, the rubles recomputed here in Decimal,
rounded half away from zero) and the totals against exact sums of the rows;
the three forms must say the same, a list read from standard input the same
as from its file, and a row's line the same as `convert` prints for it.

Usage: batch_formats_test.py ZENTORA_CLI TESTDATA_CBR_FOLDER TESTDATA_PAYMENTS_FOLDER
"""

import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile
from decimal import ROUND_HALF_UP, Decimal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from cli_checks import check, cli_environment, finish  # noqa: E402
from localbank import SERVICE_PATH, bank_handler, load_documents, serve  # noqa: E402

FILES = ["spreadsheet-ru.csv", "statement-utf8-bom.csv", "no-header.csv", "tabs.tsv", "quoted.csv",
         "exact-totals.csv"]
KEYS = ["date", "currency", "amount", "rateDate", "nominal", "rate", "rub", "result"]


def quotes(document):
    """code -> (nominal, value) of a daily document, as the bank wrote them."""
    text = document.decode("windows-1251")
    out = {}
    for v in re.finditer(r"<Valute ID=\"[^\"]+\">(.*?)</Valute>", text):
        body = v.group(1)
        field = lambda tag: re.search(r"<%s>([^<]*)</%s>" % (tag, tag), body).group(1)
        out[field("CharCode")] = (int(field("Nominal")), Decimal(field("Value").replace(",", ".")))
    return out


def iso(day):
    return "%04d-%02d-%02d" % day


def main():
    exe, cbr, payments = sys.argv[1], sys.argv[2], sys.argv[3]
    documents = load_documents(cbr)
    bank = {day: quotes(doc) for day, doc in documents.items()}
    server, port = serve(bank_handler(documents, []))
    url = "http://127.0.0.1:%d%s" % (port, SERVICE_PATH)
    with tempfile.TemporaryDirectory() as cache:
        env = cli_environment(cache, LANG="C.UTF-8")

        def run(args, stdin=None):
            return subprocess.run([exe, "--no-store", "--bank-url", url] + args, input=stdin,
                                  capture_output=True, env=env, timeout=120)

        for name in FILES:
            path = os.path.join(payments, name)
            outs = {}
            for form in ("--csv", "--csv=ru", "--json"):
                p = run(["convert", "--file", path, form])
                check("%s %s: exit 0" % (name, form), p.returncode == 0, p.stderr.decode("utf-8", "replace"))
                outs[form] = p.stdout
            rows, totals = read_csv(outs["--csv"], ",", False)
            ru_rows, ru_totals = read_csv(outs["--csv=ru"], ";", True)
            doc = json.loads(outs["--json"])
            check_rows(name, bank, rows, totals)
            check("%s: --csv=ru says what --csv says" % name, (ru_rows, ru_totals) == (rows, totals),
                  "%r != %r" % ((ru_rows, ru_totals), (rows, totals)))
            json_rows = [{k: plain(r[k]) for k in KEYS + ["extra"] if k in r} for r in with_extra(doc["rows"])]
            check("%s: --json rows say what --csv says" % name, json_rows == rows, "%r != %r" % (json_rows, rows))
            json_totals = {c["currency"]: (Decimal(c["amount"]), Decimal(c["rub"]))
                           for c in doc["totals"]["currencies"]}
            json_totals[None] = (None, Decimal(doc["totals"]["rub"]))
            check("%s: --json totals say what --csv says" % name, json_totals == totals,
                  "%r != %r" % (json_totals, totals))
            check("%s: --json counts the rows" % name, doc["totals"]["rows"] == len(rows) and
                  doc["totals"]["failed"] == 0, repr(doc["totals"]))

            with open(path, "rb") as f:
                piped = run(["convert", "--file", "-", "--csv"], stdin=f.read())
            check("%s: standard input reads as the file" % name, piped.stdout == outs["--csv"],
                  piped.stderr.decode("utf-8", "replace"))

        # A row's line is the line `convert` prints for its payment.
        first = read_csv(run(["convert", "--file", os.path.join(payments, "quoted.csv"), "--csv"]).stdout, ",",
                         False)[0][0]
        single = run(["convert", "1234.56", "USD", "09.11.2024"]).stdout.decode().splitlines()[0]
        check("the row's line is convert's line", first["result"] == single, "%r != %r" % (first["result"], single))
    server.shutdown()
    finish()


def plain(value):
    """A cell as compared across the forms: decimals exact, whichever point they have."""
    if isinstance(value, int):
        return Decimal(value)
    if isinstance(value, str) and re.fullmatch(r"-?\d+[.,]\d+|-?\d+", value):
        return Decimal(value.replace(",", "."))
    if isinstance(value, str) and re.fullmatch(r"\d\d\.\d\d\.\d{4}", value):
        d, m, y = value.split(".")
        return "%s-%s-%s" % (y, m, d)
    return value


def with_extra(records):
    """JSON records with their carried-through columns (the keys after "result" and before "error") as one."""
    out = []
    for r in records:
        keys = list(r)
        extra = keys[keys.index("result") + 1:keys.index("error")]
        row = {k: r[k] for k in KEYS}
        row["extra"] = tuple(r[k] or "" for k in extra)
        out.append(row)
    return out


def read_csv(data, separator, ru):
    """The rows (dicts of KEYS and the carried cells as "extra") and the totals
    (currency -> (amount, rubles); None -> (None, the whole in rubles))."""
    text = data.decode("utf-8")
    if ru:
        check("--csv=ru starts with a byte order mark", text.startswith("\ufeff"), repr(text[:5]))
        text = text[1:]
    records = list(csv.reader(io.StringIO(text, newline=""), delimiter=separator))
    width = len(records[0])
    rows, totals = [], {}
    for record in records[1:]:
        check("every line as wide as the header", len(record) == width, repr(record))
        if record[0] in ("total", "Итого"):
            totals[record[1] or None] = (plain(record[2]) if record[1] else None, plain(record[6]))
            continue
        row = {k: plain(record[i]) for i, k in enumerate(KEYS)}
        row["extra"] = tuple(record[len(KEYS):-1])
        # A text that would start a formula is written with an apostrophe.
        row["extra"] = tuple(c[1:] if c.startswith("'") else c for c in row["extra"])
        rows.append(row)
    return rows, totals


def check_rows(name, bank, rows, totals):
    sums = {}
    whole = Decimal(0)
    for i, row in enumerate(rows):
        where = "%s row %d" % (name, i + 1)
        y, m, d = (int(p) for p in row["date"].split("-"))
        code = row["currency"]
        amount = row["amount"]
        if code == "RUB":
            nominal, value, rate_day = 1, Decimal(1), row["date"]
        else:
            day = max(k for k in bank if k <= (y, m, d))
            nominal, value = bank[day][code]
            rate_day = iso(day)
        check(where + ": the rate's day", row["rateDate"] == rate_day, "%r != %r" % (row["rateDate"], rate_day))
        check(where + ": the rate as quoted", (row["nominal"], row["rate"]) == (nominal, value),
              "%r != %r" % ((row["nominal"], row["rate"]), (nominal, value)))
        rubles = (amount * value / nominal).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)
        check(where + ": rubles", row["rub"] == rubles, "%r != %r" % (row["rub"], rubles))
        a, r = sums.get(code, (Decimal(0), Decimal(0)))
        sums[code] = (a + amount, r + row["rub"])
        whole += row["rub"]
    sums[None] = (None, whole)
    check(name + ": totals are the exact sums of the rows", totals == sums, "%r != %r" % (totals, sums))


if __name__ == "__main__":
    main()
