#!/usr/bin/env python3
"""The command-line program's history of a currency over a year, from a local
bank: the whole process, wall time, median of 20 runs.

    python3 bench/cli_history_bench.py [build/src/cli/zentora-cli] [runs]

The local bank answers over plain HTTP on 127.0.0.1: its daily service with
the real document of 09.11.2024 restated for the day asked (the command takes
the currency's id and the rate in force on the first day from it), its
dynamic service with one record per Tuesday to Saturday of the period asked,
about 250 a year, as the bank's answer for a year has. Each run is checked:
one request to the dynamic service, and every record on its line. Last, the
same period answered from the rate store, once it has been asked with it."""
import http.server
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from datetime import date, timedelta

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
from localbank import XMLHandler, serve  # noqa: E402

top = pathlib.Path(__file__).resolve().parent.parent
cli = sys.argv[1] if len(sys.argv) > 1 else str(top / "build/src/cli/zentora-cli")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
document = (top / "testdata/cbr/daily-2024-11-09.xml").read_bytes()
FROM, TO = "01.01.2024", "31.12.2024"


def parse_day(text):
    d, m, y = (int(part) for part in text.split("/"))
    return date(y, m, d)


def dynamic(first, last, valute):
    out = ['<?xml version="1.0" encoding="windows-1251"?><ValCurs ID="%s" DateRange1="%s" DateRange2="%s" '
           'name="Foreign Currency Market Dynamic">' % (valute, first.strftime("%d.%m.%Y"),
                                                        last.strftime("%d.%m.%Y"))]
    day, n = first, 0
    while day <= last:
        if day.weekday() not in (6, 0):  # no record on Sunday and Monday
            value = "%d,%04d" % (88 + n % 10, (n * 7919) % 10000)
            out.append('<Record Date="%s" Id="%s"><Nominal>1</Nominal><Value>%s</Value><VunitRate>%s</VunitRate>'
                       '</Record>' % (day.strftime("%d.%m.%Y"), valute, value, value))
            n += 1
        day += timedelta(days=1)
    out.append("</ValCurs>")
    return "".join(out).encode("ascii"), n


requests = []


class Bank(XMLHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        requests.append(url.path)
        if url.path.endswith("/XML_daily.asp"):
            asked = parse_day(query["date_req"][0]).strftime("%d.%m.%Y").encode()
            body = document.replace(b'Date="09.11.2024"', b'Date="' + asked + b'"')
        else:
            body, _ = dynamic(parse_day(query["date_req1"][0]), parse_day(query["date_req2"][0]),
                              query["VAL_NM_RQ"][0])
        self.send_xml(body)


server, port = serve(Bank)
url = "http://127.0.0.1:%d/scripts/XML_daily.asp" % port
body, records = dynamic(date(2024, 1, 1), date(2024, 12, 31), "R01235")


def median_ms(env, *options, command, lines=None, asked=1):
    """Wall and CPU (user + system) time of the whole process, median of the runs."""
    wall, cpu = [], []
    for _ in range(runs):
        requests.clear()
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        out = subprocess.run([cli, "--bank-url", url, *options, *command], env=env, capture_output=True)
        wall.append((time.perf_counter() - start) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
        if lines is not None:
            got = out.stdout.decode("utf-8").splitlines()
            dynamic_requests = [r for r in requests if r.endswith("/XML_dynamic.asp")]
            if out.returncode != 0 or len(got) != lines or len(dynamic_requests) != asked:
                sys.exit("unexpected answer: %d lines, requests %r, %r" % (len(got), requests, out.stderr))
    return statistics.median(wall), statistics.median(cpu)


with tempfile.TemporaryDirectory() as home:
    env = dict(os.environ, XDG_CACHE_HOME=home, LOCALAPPDATA=home)
    start = median_ms(env, command=("--version",))
    # A header line and one line per record.
    table = median_ms(env, "--no-store", command=("history", "USD", FROM, TO), lines=records + 1)
    csv = median_ms(env, "--no-store", command=("history", "USD", FROM, TO, "--csv"), lines=records + 1)
    every = median_ms(env, "--no-store", command=("history", "USD", FROM, TO, "--every-day"), lines=366 + 1)
    # Once asked with the store, the period is answered from it.
    subprocess.run([cli, "--bank-url", url, "history", "USD", FROM, TO], env=env, check=True, capture_output=True)
    stored = median_ms(env, "--offline", command=("history", "USD", FROM, TO), lines=records + 1, asked=0)
    print("zentora-cli, whole process, median of %d runs: wall, CPU (user + system)" % runs)
    print("  --version (start and exit, for scale):           %6.1f ms, %5.1f ms" % start)
    print("  history USD over 2024 (%d records), table:      %6.1f ms, %5.1f ms" % ((records,) + table))
    print("  the same, --csv:                                 %6.1f ms, %5.1f ms" % csv)
    print("  the same, --every-day (366 lines):               %6.1f ms, %5.1f ms" % every)
    print("  the same period from the store (--offline):      %6.1f ms, %5.1f ms" % stored)
server.shutdown()
