#!/usr/bin/env python3
"""convert --file, the whole process: a list of 1,000 payments over 250
distinct days from a local bank and from the rate store (wall time, median of
the runs), and the peak memory (RSS) of a list of 100,000 rows beside that of
1,000, which shows whether memory grows with the rows.

    python3 bench/cli_batch_bench.py [build/src/cli/zentora-cli] [runs]

The local bank answers over plain HTTP on 127.0.0.1 with the real document
of 09.11.2024 restated for the day asked (its date replaced), so each of the
250 days is a document of its own. The store case runs --offline: nothing
may reach the network."""
import datetime
import os
import pathlib
import random
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scripts"))
from localbank import XMLHandler, serve  # noqa: E402

top = pathlib.Path(__file__).resolve().parent.parent
cli = sys.argv[1] if len(sys.argv) > 1 else str(top / "build/src/cli/zentora-cli")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
document = (top / "testdata/cbr/daily-2024-11-09.xml").read_bytes()
requests = []


class Bank(XMLHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        day = query["date_req"][0].replace("/", ".")
        requests.append(day)
        self.send_xml(re.sub(rb'ValCurs Date="[0-9.]+"', b'ValCurs Date="%s"' % day.encode(), document, count=1))


server, port = serve(Bank)
url = "http://127.0.0.1:%d/scripts/XML_daily.asp" % port

random.seed(7)
weekdays = []
day = datetime.date(2023, 1, 9)
while len(weekdays) < 250:
    if day.weekday() < 5:
        weekdays.append(day)
    day += datetime.timedelta(days=1)


def payments(rows, file):
    with open(file, "w", encoding="utf-8") as f:
        f.write("Дата;Сумма;Валюта;Назначение\n")
        for i in range(rows):
            # Every day at least once, so that the list has all 250 distinct days.
            d = weekdays[i] if i < len(weekdays) else random.choice(weekdays)
            f.write("%s;%d.%02d;%s;Счёт %d\n" % (d.strftime("%d.%m.%Y"), random.randint(1, 99999),
                                                 random.randint(0, 99), random.choice(["USD", "EUR", "CNY", "JPY"]),
                                                 i))


def timed(env, *arguments):
    """Wall and CPU (user + system) time of the whole process (ms), median of
    the runs. CPU time shows the program's own cost on a machine busy with
    other work."""
    wall, cpu = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        p = subprocess.run([cli, *arguments], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall.append((time.perf_counter() - start) * 1000)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu.append((after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000)
        if p.returncode != 0:
            sys.exit("failed: %s" % p.stderr.decode()[:2000])
    return statistics.median(wall), statistics.median(cpu)


def peak_rss(env, *arguments):
    """The child's peak resident memory, MB, from the kernel's record of it."""
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen([cli, *arguments], env=env, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(p.pid, 0)
        if status != 0:
            err.seek(0)
            sys.exit("failed: %s" % err.read(2000).decode("utf-8", "replace"))
    return usage.ru_maxrss / 1024


with tempfile.TemporaryDirectory() as home:
    env = dict(os.environ, XDG_CACHE_HOME=home, LOCALAPPDATA=home)
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"):
        env.pop(name, None)
    small = os.path.join(home, "1000.csv")
    large = os.path.join(home, "100000.csv")
    payments(1000, small)
    payments(100000, large)
    bank = ("--bank-url", url)
    from_bank = timed(env, *bank, "--no-store", "convert", "--file", small, "--csv")
    asked = len(requests) // runs
    subprocess.run([cli, *bank, "convert", "--file", small, "--csv"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    from_store = timed(env, *bank, "--offline", "convert", "--file", small, "--csv")
    rss = {(rows, form): peak_rss(env, *bank, "--offline", "convert", "--file", file, *form)
           for rows, file in ((1000, small), (100000, large)) for form in ((), ("--csv",), ("--json",))}
    print("convert --file, whole process, median of %d runs: wall, CPU (user + system)" % runs)
    print("  1,000 payments, 250 days, local bank (--no-store):    %7.1f ms, %6.1f ms (%d downloads a run)" %
          (*from_bank, asked))
    print("  1,000 payments, 250 days, from the store (--offline): %7.1f ms, %6.1f ms" % from_store)
    for form in ((), ("--csv",), ("--json",)):
        print("  peak RSS %-8s 1,000 rows: %5.1f MB   100,000 rows: %5.1f MB" %
              (form[0] if form else "table", rss[(1000, form)], rss[(100000, form)]))
server.shutdown()
