#!/usr/bin/env python3
"""The command-line program answering a stored rate, beside the same answer
fetched from a local bank: the whole process, wall time, median of 20 runs.

    python3 bench/cli_store_bench.py [build/src/cli/zentora-cli] [runs]

The local bank serves the real document of 09.11.2024 for every day over
plain HTTP on 127.0.0.1. The stored case is the command as a user types it,
`zentora-cli rate USD 09.11.2024`, measured twice: a store holding only that
day, and one filled with ten years of documents shaped like it (43 currencies
a day, kept whole), the size a store reaches in years of daily use. Nothing
in it may reach the network: without a local bank named, a rate not found in
the store would be asked of the real bank, which the check of the answer
would tell."""
import http.server
import os
import pathlib
import random
import resource
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
from cli_checks import adopt_address_store  # noqa: E402
from localbank import XMLHandler, serve  # noqa: E402

top = pathlib.Path(__file__).resolve().parent.parent
cli = sys.argv[1] if len(sys.argv) > 1 else str(top / "build/src/cli/zentora-cli")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
document = (top / "testdata/cbr/daily-2024-11-09.xml").read_bytes()


class Bank(XMLHandler):
    def do_GET(self):
        self.send_xml(document)


server, port = serve(Bank)
url = "http://127.0.0.1:%d/scripts/XML_daily.asp" % port
expected = "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n"


rate = ("rate", "USD", "09.11.2024")
local_bank = ("--bank-url", url)


def median_ms(env, *arguments, check=True):
    """Wall and CPU (user + system) time of the whole process, median of the runs.
    CPU time shows the program's own cost on a machine busy with other work."""
    wall, cpu = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        out = subprocess.run([cli, *arguments], env=env, capture_output=True, text=True)
        wall.append((time.perf_counter() - start) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
        if check and (out.returncode != 0 or out.stdout != expected):
            sys.exit("unexpected answer: %r %r" % (out.stdout, out.stderr))
    return statistics.median(wall), statistics.median(cpu)


def fill_ten_years(file):
    """Ten years of made-up whole documents (43 currencies each, as the
    command line keeps them) in the program's own tables."""
    db = sqlite3.connect(file)
    codes = ["C%02d" % i for i in range(41)] + ["USD", "EUR"]
    day = 0
    with db:
        for year in range(2015, 2025):
            for yday in range(365):
                day += 1
                text = "%02d.%02d.%04d" % (yday % 28 + 1, yday // 28 % 12 + 1, year)
                if text == "09.11.2024":
                    continue
                cur = db.execute("INSERT OR IGNORE INTO documents(day, listed) VALUES(?, ?)", (text, len(codes)))
                if cur.rowcount == 0:
                    continue
                doc = cur.lastrowid
                rows = []
                for position, code in enumerate(codes):
                    value = "%.4f" % random.uniform(10, 150)
                    rows.append((doc, code, "1", value, position, "R%05d" % position, "%03d" % position,
                                 "Валюта номер %d" % position, value))
                db.executemany("INSERT INTO rates(document, code, nominal, value, position, bank_id, num_code, "
                               "name, unit_value) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
                db.execute("INSERT OR IGNORE INTO requests VALUES(?, ?)", (text, doc))
    db.close()


with tempfile.TemporaryDirectory() as home:
    env = dict(os.environ, XDG_CACHE_HOME=home, LOCALAPPDATA=home)
    file = pathlib.Path(home) / "Zentora" / "rates.sqlite3"
    start = median_ms(env, "--version", check=False)
    bank = median_ms(env, *local_bank, "--no-store", *rate)
    subprocess.run([cli, *local_bank, *rate], env=env, check=True, capture_output=True)
    # Another address's answers are kept apart; the user's runs read the official store.
    adopt_address_store(home)
    one = median_ms(env, *rate)
    fill_ten_years(file)
    ten = median_ms(env, *rate)
    size = file.stat().st_size / 1e6
    print("zentora-cli, whole process, median of %d runs: wall, CPU (user + system)" % runs)
    print("  --version (start and exit, for scale):    %6.1f ms, %5.1f ms" % start)
    print("  rate from a local bank (--no-store):      %6.1f ms, %5.1f ms" % bank)
    print("  rate from the store, one day stored:      %6.1f ms, %5.1f ms" % one)
    print("  rate from the store, ten years (%.1f MB): %6.1f ms, %5.1f ms" % ((size,) + ten))
server.shutdown()
