#!/usr/bin/env python3
"""zentora-cli history's --csv, --csv=ru and --json read back by Python's own
csv and json modules, as a spreadsheet or a script would read them.

    history_formats_test.py ZENTORA_CLI FIXTURES_FOLDER

A local bank on 127.0.0.1 answers the daily service with the real document of
15.03.2022 restated for the day asked, and the dynamic service with the
dynamic-rates documents of FIXTURES_FOLDER/dynamic for exactly their period
(a fortnight of dollars, an older answer of euros over the March 2022
holidays, sums whose nominal changes over the New Year holidays). Every
figure read back is checked against the bank's document with exact decimals:
the values, and each change as the difference from the line before.
Exits 0 when every check passed."""
import csv
import decimal
import http.server
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse
from datetime import date, timedelta

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
from localbank import XMLHandler, serve  # noqa: E402

CLI = sys.argv[1]
FIXTURES = pathlib.Path(sys.argv[2])
DAILY = (FIXTURES / "daily-2022-03-15.xml").read_bytes()
DYNAMIC = {}
for path in (FIXTURES / "dynamic").glob("*.xml"):
    body = path.read_bytes()
    root = re.search(rb'ID="(\w+)" DateRange1="([\d.]+)" DateRange2="([\d.]+)"', body)
    DYNAMIC[tuple(part.decode() for part in root.groups())] = body


def slashed_to_dotted(text):
    return text.replace("/", ".")


class Bank(XMLHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == "/scripts/XML_daily.asp":
            body = DAILY.replace(b'Date="15.03.2022"',
                                 b'Date="' + slashed_to_dotted(query["date_req"]).encode() + b'"')
        elif url.path == "/scripts/XML_dynamic.asp":
            key = (query["VAL_NM_RQ"], slashed_to_dotted(query["date_req1"]), slashed_to_dotted(query["date_req2"]))
            body = DYNAMIC.get(key)
            if body is None:
                self.send_error(404)
                return
        else:
            self.send_error(404)
            return
        self.send_xml(body)


def records(key):
    """(day, nominal, value) of a dynamic document, as exact decimals."""
    out = []
    for m in re.finditer(rb'<Record Date="(\d\d)\.(\d\d)\.(\d{4})"[^>]*><Nominal>(\d+)</Nominal><Value>([\d,]+)',
                         DYNAMIC[key]):
        d, mo, y, nominal, value = (g.decode() for g in m.groups())
        out.append((date(int(y), int(mo), int(d)), int(nominal), decimal.Decimal(value.replace(",", "."))))
    return out


def change(before, after):
    """after's value less before's, restated for after's nominal."""
    return after[2] - before[2] * after[1] / before[1]


class HistoryFormats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server, port = serve(Bank)
        cls.url = "http://127.0.0.1:%d/scripts/XML_daily.asp" % port
        cls.home = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.home.cleanup()

    def run_cli(self, *args):
        env = dict(os.environ, XDG_CACHE_HOME=self.home.name, LOCALAPPDATA=self.home.name)
        out = subprocess.run([CLI, "--no-store", "--bank-url", self.url, "history", *args], env=env,
                             capture_output=True)
        self.assertEqual(out.returncode, 0, out.stderr.decode("utf-8", "replace"))
        return out.stdout

    def check_lines(self, key, rows):
        """rows: (day, nominal, value, change or None) read back; key: the fixture they come from."""
        expected = records(key)
        self.assertEqual([(r[0], r[1], r[2]) for r in rows], expected)
        # The first line has nothing before it in the period: the rate in force
        # on its first day is the daily document's of that same day.
        self.assertIsNone(rows[0][3])
        for before, after, row in zip(expected, expected[1:], rows[1:]):
            self.assertEqual(row[3], change(before, after), row)

    def test_csv(self):
        key = ("R01235", "02.04.2024", "16.04.2024")
        text = self.run_cli("USD", "02.04.2024", "16.04.2024", "--csv").decode("utf-8")
        reader = csv.DictReader(io.StringIO(text, newline=""))
        self.assertEqual(reader.fieldnames, ["date", "nominal", "value", "change"])
        rows = [(date.fromisoformat(r["date"]), int(r["nominal"]), decimal.Decimal(r["value"]),
                 decimal.Decimal(r["change"]) if r["change"] else None) for r in reader]
        self.check_lines(key, rows)

    def test_csv_ru(self):
        key = ("R01239", "01.03.2022", "15.03.2022")
        raw = self.run_cli("EUR", "01.03.2022", "15.03.2022", "--csv=ru")
        self.assertTrue(raw.startswith(b"\xef\xbb\xbf"))
        reader = csv.DictReader(io.StringIO(raw.decode("utf-8-sig"), newline=""), delimiter=";")
        self.assertEqual(reader.fieldnames, ["Дата", "Номинал", "Курс", "Изменение"])

        def number(text):
            self.assertNotIn(".", text)
            return decimal.Decimal(text.replace(",", "."))

        rows = []
        for r in reader:
            d, mo, y = r["Дата"].split(".")
            rows.append((date(int(y), int(mo), int(d)), int(r["Номинал"]), number(r["Курс"]),
                         number(r["Изменение"]) if r["Изменение"] else None))
        self.check_lines(key, rows)

    def test_json_with_a_nominal_change(self):
        key = ("R01717", "25.12.2023", "12.01.2024")
        data = json.loads(self.run_cli("UZS", "25.12.2023", "12.01.2024", "--json"))
        self.assertIsInstance(data, list)
        for r in data:
            # Exact decimal strings, never binary numbers.
            self.assertIsInstance(r["value"], str)
            self.assertTrue(r["change"] is None or isinstance(r["change"], str))
        rows = [(date.fromisoformat(r["date"]), r["nominal"], decimal.Decimal(r["value"]),
                 decimal.Decimal(r["change"]) if r["change"] is not None else None) for r in data]
        # The first record comes after the first day, whose daily document
        # (restated here) gave the rate in force: the first change is from it.
        self.assertEqual(rows[0][3], change((date(2023, 12, 25), 1000, decimal.Decimal("10.5423")),
                                           records(key)[0]))
        rows[0] = rows[0][:3] + (None,)
        self.check_lines(key, rows)
        self.assertEqual(rows[2][3], decimal.Decimal("-9.4387"))

    def test_every_day_over_the_holidays(self):
        key = ("R01239", "01.03.2022", "15.03.2022")
        text = self.run_cli("EUR", "01.03.2022", "15.03.2022", "--every-day", "--csv").decode("utf-8")
        rows = list(csv.DictReader(io.StringIO(text, newline="")))
        days = [date(2022, 3, 1) + timedelta(days=i) for i in range(15)]
        self.assertEqual([date.fromisoformat(r["day"]) for r in rows], days)
        by_day = {r[0]: r for r in records(key)}
        in_force = None
        for r in rows:
            day = date.fromisoformat(r["day"])
            own = by_day.get(day)
            in_force = own or in_force
            self.assertEqual(r["carried"], "нет" if own else "да", r)
            self.assertEqual(date.fromisoformat(r["effective_date"]), in_force[0], r)
            self.assertEqual(decimal.Decimal(r["value"]), in_force[2], r)
        # The holidays of 6 to 10 March hold the rate of Saturday 5 March.
        self.assertEqual({r["value"] for r in rows[4:10]}, {"116.8059"})


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
