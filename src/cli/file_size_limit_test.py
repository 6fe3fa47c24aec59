#!/usr/bin/env python3
"""zentora-cli under a file-size limit (ulimit -f), as a shell would start it:
a write of the rate store that passes the limit fails and is logged once,
and the answer stands, the same as without a store. Without the program's own
care the kernel's SIGXFSZ ends it mid-write with nothing printed.

A local bank answers ten years of daily dollar rates (a store of over a
hundred kilobytes); each limit cuts the store's writes at another point, from its very
first page to the middle of the history.

Usage: file_size_limit_test.py ZENTORA_CLI TESTDATA_CBR_FOLDER
"""

import os
import pathlib
import re
import resource
import signal
import subprocess
import sys
import tempfile
import urllib.parse
from datetime import date, timedelta

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
from cli_checks import check, cli_environment, finish  # noqa: E402
from localbank import DYNAMIC_PATH, SERVICE_PATH, XMLHandler, serve  # noqa: E402

CLI = sys.argv[1]
DAILY = (pathlib.Path(sys.argv[2]) / "daily-2024-11-09.xml").read_bytes()
HISTORY = ["history", "USD", "13.01.2015", "30.09.2024", "--csv"]
STORE_LOG = "zentora-cli: Хранилище курсов не используется"

def dynamic(first, last, valute):
    """A record for every weekday of the period, its value made from the day."""
    out = [b'<?xml version="1.0" encoding="windows-1251"?><ValCurs ID="%s" DateRange1="%s" DateRange2="%s" '
           b'name="Foreign Currency Market Dynamic">' % (valute.encode(), first.strftime("%d.%m.%Y").encode(),
                                                         last.strftime("%d.%m.%Y").encode())]
    day = first
    while day <= last:
        if day.weekday() < 5:
            value = "%d,%04d" % (60 + day.toordinal() % 40, day.toordinal() % 10000)
            out.append(b'<Record Date="%s" Id="%s"><Nominal>1</Nominal><Value>%s</Value></Record>'
                       % (day.strftime("%d.%m.%Y").encode(), valute.encode(), value.encode()))
        day += timedelta(days=1)
    out.append(b"</ValCurs>")
    return b"".join(out)


def parse_day(text):
    d, m, y = (int(p) for p in text.split("/"))
    return date(y, m, d)


class Bank(XMLHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        if url.path == SERVICE_PATH:
            asked = parse_day(query["date_req"]).strftime("%d.%m.%Y").encode()
            self.send_xml(re.sub(rb'ValCurs Date="[0-9.]+"', b'ValCurs Date="' + asked + b'"', DAILY, count=1))
        elif url.path == DYNAMIC_PATH:
            self.send_xml(dynamic(parse_day(query["date_req1"]), parse_day(query["date_req2"]), query["VAL_NM_RQ"]))
        else:
            self.send_xml(b"", 404)


def run(args, cache, limit=None):
    env = cli_environment(cache, LANG="C.UTF-8")

    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

    # restore_signals (the default) starts the program with SIGXFSZ as a shell leaves it.
    return subprocess.run([CLI] + args, env=env, capture_output=True, timeout=120, preexec_fn=limited,
                          restore_signals=True)


def store_bytes(cache):
    folder = pathlib.Path(cache) / "Zentora"
    return sum(f.stat().st_size for f in folder.glob("rates*.sqlite3*")) if folder.exists() else 0


def main():
    server, port = serve(Bank)
    bank = ["--bank-url", "http://127.0.0.1:%d%s" % (port, SERVICE_PATH)]
    with tempfile.TemporaryDirectory() as home:
        plain = run(bank + ["--no-store"] + HISTORY, os.path.join(home, "none"))
        check("without a store: answers", plain.returncode == 0 and plain.stdout.count(b"\r\n") > 2000,
              "exit %d, %r" % (plain.returncode, plain.stderr.decode("utf-8", "replace")))
        whole = os.path.join(home, "whole")
        stored = run(bank + HISTORY, whole)
        check("with a store and no limit: the same answer", stored.returncode == 0 and stored.stdout == plain.stdout)
        needed = store_bytes(whole)
        check("the whole store passes every limit tried", needed > 96 * 1024, "%d bytes" % needed)

        for limit in (0, 4096, 32 * 1024, 64 * 1024):
            what = "limit of %d bytes" % limit
            cache = os.path.join(home, str(limit))
            out = run(bank + HISTORY, cache, limit)
            err = out.stderr.decode("utf-8", "replace")
            killed = out.returncode < 0 and -out.returncode == signal.SIGXFSZ
            check(what + ": not ended by SIGXFSZ", not killed, "status %d" % out.returncode)
            check(what + ": exit 0", out.returncode == 0, "exit %d: %s" % (out.returncode, err))
            check(what + ": the same answer", out.stdout == plain.stdout)
            check(what + ": the failed write logged once", err.count(STORE_LOG) == 1, err)
            check(what + ": nothing past the limit", store_bytes(cache) <= max(limit, 0) * 3,
                  "%d bytes" % store_bytes(cache))

            # What was kept before the limit still answers, and the program stays whole.
            again = run(bank + HISTORY, cache, limit)
            check(what + ", run again: exit 0 and the same answer",
                  again.returncode == 0 and again.stdout == plain.stdout,
                  "exit %d: %s" % (again.returncode, again.stderr.decode("utf-8", "replace")))
    server.shutdown()
    finish()


main()
