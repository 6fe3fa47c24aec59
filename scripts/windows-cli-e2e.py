#!/usr/bin/env python3
"""zentora-cli.exe under Wine against local stand-ins, as a Windows user runs it.

Usage: windows-cli-e2e.py ZENTORA_CLI_EXE FIXTURES_FOLDER

Everything runs on 127.0.0.1 of this machine: the bank (plain HTTP, and HTTPS
with a certificate from a test CA made here), a proxy that only tunnels
(CONNECT) and sends every tunnel to the HTTPS bank whatever host it names, and
a web server for the proxy configuration script. The program is run in a Wine
prefix made by this run (nothing installed in it by hand), with its own wine
server, and reaches the bank at a made-up host name through each of the
proxy ways the program knows:

  1. the HTTPS_PROXY environment variable;
  2. the current user's Internet settings in the registry, a fixed proxy list;
  3. the same settings naming a configuration script (AutoConfigURL), which
     WinHTTP fetches and evaluates.

The rates the program stores go to %LOCALAPPDATA%, set here to a folder with a
Cyrillic name: the answers fetched are answered again with the bank stopped,
and --offline says when a day is not stored. The proxy checks run with
--no-store, so that each of them reaches the bank.

HTTPS trust: Wine's Schannel, left to validate a server certificate itself,
accepts any certificate, so that path cannot show that verification works.
The test CA is given to the program the way OpenSSL-style tools take one,
SSL_CERT_FILE (a PEM file), which the program hands to libcurl; libcurl then
verifies the chain and the host name itself through the system's crypt32. A
run with another CA's file must then be refused.

Exits 0 when every check passed; prints each check's outcome.
"""

import csv
import decimal
import http.server
import io
import json
import os
import re
import select
import shutil
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_checks import address_store_name  # noqa: E402
from localbank import (DYNAMIC_PATH, SERVICE_PATH, Server, bank_handler,  # noqa: E402
                       load_documents, start)

BANK_HOST = "bank.zentora.test"
# A bank address typed in Cyrillic, and the ASCII form it must go out in.
CYRILLIC_HOST = "банк.zentora.test"
CYRILLIC_HOST_ASCII = "xn--80ab2al.zentora.test"

# The program's answers for the project's real documents, byte for byte as the Linux
# program gives them (src/cli/cli_test.cpp holds the same).
ANSWERS = [
    (["rate", "USD", "09.11.2024"], 0, "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n"),
    (["convert", "1234.56", "USD", "09.11.2024", "--ref", "15.03.2022"], 0,
     "120 781,33 руб. ($1 234,56 по курсу 97,8335)\n"
     "Курс ЦБ РФ на 09.11.2024\n"
     "Референсный курс на 15.03.2022: 115,1963\n"
     "Сумма по референсному курсу: 142 216,74 руб.\n"
     "Разница: -21 435,41 руб.\n"),
    (["rate", "eur", "10.11.2024"], 0, "1 EUR = 105,4510 руб. (курс ЦБ РФ на 09.11.2024)\n"),
    (["--json", "rate", "USD", "10.11.2024"], 0,
     '{"success":true,"rate":97.8335,"actualDate":"09.11.2024","error":""}\n'),
    (["convert", "100", "EUR", "09.11.2024", "--ref", "09.11.2024", "--json"], 0,
     '{"success":true,"result":"10 545,10 руб. (€100,00 по курсу 105,4510)","error":"",'
     '"sourceAmount":100.0,"targetAmountRUB":10545.1,"rate":105.451,"currency":"EUR",'
     '"currencySymbol":"€","requestedDate":"09.11.2024","actualDate":"09.11.2024",'
     '"hasReference":true,"refRate":105.451,"refAmountRUB":10545.1,"refDiffRUB":0.0,'
     '"refRequestedDate":"09.11.2024","refActualDate":"09.11.2024","refError":"",'
     '"datedResult":"10 545,10 руб. (€100,00 по курсу ЦБ РФ 105,4510 на 09.11.2024)",'
     '"rubles":"10545,10","rateText":"105,4510"}\n'),
]

# Currencies beyond the dollar and the euro, from the bank's whole document of
# the day: the quote divided by its nominal exactly, shown as published.
OTHER_CURRENCIES = [
    (["rate", "jpy", "10.11.2024"], 0, "100 JPY = 63,8808 руб. (курс ЦБ РФ на 09.11.2024)\n"),
    # 399,255 exactly: the half goes up, which binary floating point misses.
    (["convert", "625", "JPY", "09.11.2024"], 0,
     "399,26 руб. (625,00 JPY по курсу 63,8808 за 100 JPY)\nКурс ЦБ РФ на 09.11.2024\n"),
    (["convert", "1000000", "UZS", "09.11.2024", "--ref", "15.03.2022"], 0,
     "7 637,84 руб. (1 000 000,00 UZS по курсу 76,3784 за 10 000 UZS)\n"
     "Курс ЦБ РФ на 09.11.2024\n"
     "Референсный курс на 15.03.2022: 10,5423 за 1 000 UZS\n"
     "Сумма по референсному курсу: 10 542,30 руб.\n"
     "Разница: -2 904,46 руб.\n"),
    (["--json", "rate", "VND", "09.11.2024"], 0,
     '{"success":true,"rate":0.00402972,"actualDate":"09.11.2024","error":"",'
     '"currency":"VND","nominal":10000,"value":"40.2972"}\n'),
    (["rate", "XYZ", "10.11.2024"], 1, ""),
]

# history against the same documents: the dynamic service's answer is built from them
# (src/cli/history_test.cpp holds the same answers).
HISTORY_ANSWERS = [
    (["history", "usd", "15.03.2022", "30.11.2024"], 0,
     "Дата        Валюта  Номинал      Курс  За единицу  Изменение\n"
     "15.03.2022  USD           1  115,1963    115,1963\n"
     "09.11.2024  USD           1   97,8335     97,8335   -17,3628\n"),
    (["history", "JPY", "08.11.2024", "12.11.2024", "--every-day", "--csv"], 0,
     "day,effective_date,carried,currency,nominal,value,unit_value,change\r\n"
     "2024-11-08,2022-03-15,да,JPY,100,99.4486,0.994486,0.0000\r\n"
     "2024-11-09,2024-11-09,нет,JPY,100,63.8808,0.638808,-35.5678\r\n"
     "2024-11-10,2024-11-09,да,JPY,100,63.8808,0.638808,0.0000\r\n"
     "2024-11-11,2024-11-09,да,JPY,100,63.8808,0.638808,0.0000\r\n"
     "2024-11-12,2024-11-09,да,JPY,100,63.8808,0.638808,0.0000\r\n"),
    (["history", "XAU", "15.03.2022", "30.11.2024"], 1, ""),
]


def log(text):
    print(f"windows-cli-e2e: {text}", flush=True)


# ---- the bank ----------------------------------------------------------------


# ---- the tunnelling proxy ----------------------------------------------------


class TunnelProxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.targets = []
        super().__init__(("127.0.0.1", 0), TunnelHandler)


class TunnelHandler(socketserver.BaseRequestHandler):
    def handle(self):
        conn = self.request
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        header, rest = data.split(b"\r\n\r\n", 1)
        parts = header.split(b"\r\n", 1)[0].split(b" ")
        if len(parts) != 3 or parts[0] != b"CONNECT":
            conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        self.server.targets.append(parts[1].decode("ascii", "replace"))
        up = socket.create_connection(("127.0.0.1", self.server.upstream_port))
        conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if rest:
            up.sendall(rest)
        socks = [conn, up]
        try:
            while True:
                ready, _, _ = select.select(socks, [], [], 30)
                if not ready:
                    return
                for s in ready:
                    chunk = s.recv(16384)
                    if not chunk:
                        return
                    (up if s is conn else conn).sendall(chunk)
        except OSError:
            return  # either end gave up, as a refused handshake does
        finally:
            up.close()


# ---- certificates ------------------------------------------------------------


def make_ca(folder, name):
    key, cert = os.path.join(folder, f"{name}.key"), os.path.join(folder, f"{name}.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", f"/CN={name}",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
                   check=True, capture_output=True)
    return key, cert


def make_server_cert(folder, ca_key, ca_cert, host):
    key, csr, cert = (os.path.join(folder, f"server.{e}") for e in ("key", "csr", "pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{host},DNS:{CYRILLIC_HOST_ASCII},IP:127.0.0.1\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", csr, "-subj", f"/CN={host}"], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
                    "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext],
                   check=True, capture_output=True)
    return key, cert


# ---- Wine ----------------------------------------------------------------------


def windows_path(path):
    # Wine shows the host's root as drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ)
        for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                     "ALL_PROXY", "all_proxy", "SSL_CERT_FILE", "WINEDEBUG", "WINEPREFIX"):
            self.env.pop(name, None)
        self.env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        os.makedirs(prefix)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        started = time.monotonic()
        subprocess.run(["wine", "wineboot", "--init"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log(f"fresh Wine prefix made in {time.monotonic() - started:.1f} s")

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env)
        subprocess.run(["wineserver", "-w"], env=self.env)

    def run(self, args, extra_env=None, timeout=120, stdout=subprocess.PIPE, input=None):
        env = dict(self.env)
        env.update(extra_env or {})
        p = subprocess.run(["wine"] + args, env=env, stdout=stdout, stderr=subprocess.PIPE, timeout=timeout,
                           input=input)
        return p.returncode, p.stdout, p.stderr

    def reg_add(self, key, value, kind, data):
        code, out, err = self.run(["reg", "add", key, "/v", value, "/t", kind, "/d", data, "/f"])
        if code != 0:
            raise RuntimeError(f"reg add {key} {value}: {out!r} {err!r}")


CONNECTIONS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
DIRECT, FIXED_PROXY, SCRIPT = 1, 2, 4


def connection_settings(counter, flags, proxy="", bypass="", script=""):
    """The binary record Windows keeps the user's connection settings in."""
    out = struct.pack("<III", 0x46, counter, flags)
    for text in (proxy, bypass, script):
        raw = text.encode("ascii")
        out += struct.pack("<I", len(raw)) + raw
    return (out + bytes(32)).hex()


# ---- the run ---------------------------------------------------------------------


def main():
    exe, fixtures = sys.argv[1], sys.argv[2]
    failures = []
    work = tempfile.mkdtemp(prefix="zentora-wine-e2e-")
    wine = None
    try:
        ca_key, ca_cert = make_ca(work, "zentora-test-ca")
        _, other_ca = make_ca(work, "another-ca")
        server_key, server_cert = make_server_cert(work, ca_key, ca_cert, BANK_HOST)

        documents = load_documents(fixtures)
        queries = []
        plain_port = start(Server(("127.0.0.1", 0), bank_handler(documents, queries)))
        tls = Server(("127.0.0.1", 0), bank_handler(documents, queries))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(server_cert, server_key)
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        tls_port = start(tls)
        proxy = TunnelProxy(tls_port)
        proxy_port = start(proxy)
        script_requests = []

        class ScriptHandler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                script_requests.append(self.path)
                body = ("function FindProxyForURL(url, host) {\n"
                        f"  if (host == \"{BANK_HOST}\") return \"PROXY 127.0.0.1:{proxy_port}\";\n"
                        "  return \"DIRECT\";\n}\n").encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        script_port = start(Server(("127.0.0.1", 0), ScriptHandler))

        wine = Wine(os.path.join(work, "prefix"))
        plain_url = f"http://127.0.0.1:{plain_port}{SERVICE_PATH}"
        bank_url = f"https://{BANK_HOST}{SERVICE_PATH}"
        trust = {"SSL_CERT_FILE": windows_path(ca_cert)}
        store_home = os.path.join(work, "Локальные данные")
        os.makedirs(store_home)
        local_app_data = {"LOCALAPPDATA": windows_path(store_home)}
        # Wine sets the profile's folders from the registry over what its
        # caller's environment says.
        wine.reg_add(r"HKCU\Volatile Environment", "LOCALAPPDATA", "REG_SZ", windows_path(store_home))

        def check(name, args, want_code, want_out=None, want_err=None, env=None, tunnelled=False,
                  tunnel_host=BANK_HOST, retry=False):
            if retry:
                # The configuration script runs in Wine's script engine, whose
                # first start can outlast the program's 5-second proxy lookup
                # on a loaded machine; the program then goes direct, as it
                # should. One more run tells that apart from a real fault.
                failed = len(failures)
                check(name, args, want_code, want_out, want_err, env, tunnelled, tunnel_host)
                if len(failures) == failed:
                    return
                failures.pop()
                log(f"again {name}")
            before = len(proxy.targets)
            code, out, err = wine.run([exe] + args, {**local_app_data, **(env or {})})
            problems = []
            if code != want_code:
                problems.append(f"exit status {code}, want {want_code} (stderr {err.decode(errors='replace')!r})")
            if want_out is not None and out != want_out.encode():
                problems.append(f"stdout {out!r}, want {want_out.encode()!r}")
            if want_err is not None and want_err.encode() not in err:
                problems.append(f"stderr {err!r} lacks {want_err.encode()!r}")
            # One tunnel per document fetched (two with a reference date, more on retries).
            tunnels = proxy.targets[before:]
            if tunnelled and (not tunnels or set(tunnels) != {f"{tunnel_host}:443"}):
                problems.append(f"proxy tunnels {tunnels}, want them all to {tunnel_host}:443")
            if problems:
                failures.append(name)
                log(f"FAIL {name}: " + "; ".join(problems))
            else:
                log(f"ok   {name}")

        for args, code, want in ANSWERS:
            check("plain HTTP: " + " ".join(args), ["--bank-url", plain_url] + args, code, want)
        for args, code, want in HISTORY_ANSWERS:
            check("plain HTTP: " + " ".join(args), ["--no-store", "--bank-url", plain_url] + args, code, want)

        # The stored rates, in the Cyrillic-named folder: answered with the bank stopped.
        # What an address other than the bank's own answers is kept in a store of
        # its own, named for the address; it stands in here for the user's store
        # (of the official bank) and for that of the address that is stopped.
        with socket.socket() as closed:
            closed.bind(("127.0.0.1", 0))
            stopped_url = f"http://127.0.0.1:{closed.getsockname()[1]}{SERVICE_PATH}"
        store_file = os.path.join(store_home, "Zentora", address_store_name(plain_url))
        if not os.path.isfile(store_file):
            failures.append("store file")
            log(f"FAIL no store at {store_file}: {os.listdir(os.path.join(store_home, 'Zentora'))}")
        else:
            for name in ("rates.sqlite3", address_store_name(stopped_url)):
                shutil.copyfile(store_file, os.path.join(store_home, "Zentora", name))
        asked = len(queries)
        for args, code, want in ANSWERS:
            check("stored, bank stopped: " + " ".join(args), ["--bank-url", stopped_url] + args, code, want)
        check("stored, offline", ["--offline", "rate", "EUR", "10.11.2024"], 0, ANSWERS[2][2])
        check("not stored, offline", ["--offline", "rate", "USD", "16.03.2022"], 1, "",
              "zentora-cli: Курс на эту дату не сохранён, а загрузка из сети отключена\n"
              "zentora-cli: Чтобы получить курс из ЦБ РФ и сохранить его, запустите команду без --offline.")
        if len(queries) != asked:
            failures.append("stored answers")
            log(f"FAIL stored answers went to the bank: {queries[asked:]}")

        for args, code, want in OTHER_CURRENCIES:
            check("other currencies: " + " ".join(args), ["--bank-url", plain_url] + args, code, want,
                  "zentora-cli: ЦБ РФ не публиковал курс XYZ на 10.11.2024. Валюты с курсами на эту дату: "
                  "zentora-cli currencies 10.11.2024" if code else None)

        # The whole table, read back by real parsers, in the bank's order.
        def table(name, fmt, parse):
            code, out, err = wine.run([exe, "--no-store", "--bank-url", plain_url, "currencies", "09.11.2024"]
                                      + fmt, local_app_data)
            try:
                rows = parse(out) if code == 0 else None
            except ValueError as e:
                rows = f"unreadable: {e}"
            codes = [r[1] for r in rows] if isinstance(rows, list) else rows
            if (not isinstance(codes, list) or len(codes) != 43 or codes[:3] != ["AUD", "AZN", "GBP"]
                    or codes[-1] != "JPY"):
                failures.append(name)
                log(f"FAIL {name}: exit {code}, {codes!r}, stderr {err.decode(errors='replace')!r}")
            else:
                log(f"ok   {name}")
            return rows

        table("currencies --json", ["--json"],
              lambda out: [list(r.values()) for r in json.loads(out.decode("utf-8"))])
        def russian_rows(out):
            rows = list(csv.reader(io.StringIO(out.decode("utf-8-sig"), newline=""), delimiter=";", strict=True))
            if rows[0] != ["Дата", "Код", "Валюта", "Номинал", "Курс", "За единицу"]:
                raise ValueError(f"header {rows[0]!r}")
            return rows[1:]

        ru = table("currencies --csv=ru", ["--csv=ru"], russian_rows)
        if isinstance(ru, list) and ru and ru[-1] != ["09.11.2024", "JPY", "Японских иен", "100", "63,8808",
                                                       "0,638808"]:
            failures.append("currencies --csv=ru record")
            log(f"FAIL currencies --csv=ru: last record {ru[-1]!r}")
        # People's table: a title, a header, then a record a line, its code first.
        table("currencies", [], lambda out: [[None] + line.split() for line in out.decode("utf-8").splitlines()[2:]])

        # The shell's completion asks the program for codes: never from the network.
        asked = len(queries)
        code, out, err = wine.run([exe, "--bank-url", plain_url, "completion-codes"], local_app_data)
        codes = out.decode("utf-8", "replace").split()
        if code != 0 or len(codes) != 43 or codes[:2] != ["AUD", "AZN"] or len(queries) != asked:
            failures.append("completion codes")
            log(f"FAIL completion codes: exit {code}, {codes!r}, bank asked {queries[asked:]}")
        else:
            log("ok   completion codes")

        # An answer that cannot be written (a full disk) is a failure with its reason, never exit 0.
        with open("/dev/full", "wb") as full:
            code, _, err = wine.run([exe, "--offline", "rate", "EUR", "10.11.2024"], local_app_data, stdout=full)
        if code != 1 or "zentora-cli: Не удалось вывести результат".encode() not in err:
            failures.append("full disk")
            log(f"FAIL full disk: exit status {code}, stderr {err.decode(errors='replace')!r}")
        else:
            log("ok   full disk: exit 1 with the reason")

        # A text argument in Cyrillic reaches the program intact and comes back in its message.
        check("Cyrillic argument", ["--ключ", "rate", "USD", "09.11.2024"], 2, "",
              "zentora-cli: Неизвестный параметр --ключ\nzentora-cli: Справка: zentora-cli --help\n")

        # An amount and a date as people write them, with a sign and blanks, reach the program intact.
        check("amount and date as people write them",
              ["--bank-url", plain_url, "convert", "€1 234,56", "EUR", "9.11.2024"], 0,
              "130 185,59 руб. (€1 234,56 по курсу 105,4510)\nКурс ЦБ РФ на 09.11.2024\n")

        # A list of payments in a file with a Cyrillic name (a Russian spreadsheet's
        # CSV: windows-1251, semicolons, decimal commas), and the same list from
        # standard input, which the program reads as bytes.
        payments = os.path.join(os.path.dirname(os.path.abspath(fixtures)), "payments", "spreadsheet-ru.csv")
        named = os.path.join(work, "Платежи за ноябрь.csv")
        shutil.copyfile(payments, named)
        batch = ["--no-store", "--bank-url", plain_url, "convert", "--file"]
        code, out, err = wine.run([exe] + batch + [windows_path(named), "--csv"], local_app_data)
        try:
            rows = list(csv.reader(io.StringIO(out.decode("utf-8"), newline="")))
        except ValueError as e:
            rows = [f"unreadable: {e}"]
        want = [["2024-11-09", "USD", "1234.56", "2024-11-09", "1", "97.8335", "120781.33"],
                ["2024-11-10", "EUR", "100.00", "2024-11-09", "1", "105.4510", "10545.10"]]
        if code != 0 or [r[:7] for r in rows[1:3]] != want or rows[-1][6] != "137976.03":
            failures.append("payments file with a Cyrillic name")
            log(f"FAIL payments file with a Cyrillic name: exit {code}, {rows!r}, "
                f"stderr {err.decode(errors='replace')!r}")
        else:
            log("ok   payments file with a Cyrillic name")
        with open(payments, "rb") as f:
            listed = f.read()
        piped_code, piped_out, piped_err = wine.run([exe] + batch + ["-", "--csv"], local_app_data, input=listed)
        if piped_code != 0 or piped_out != out:
            failures.append("payments from standard input")
            log(f"FAIL payments from standard input: exit {piped_code}, {piped_out!r}, "
                f"stderr {piped_err.decode(errors='replace')!r}")
        else:
            log("ok   payments from standard input")

        # A long list: its answer leaves the program in many pieces (of whole
        # characters), and arrives whole, row for row, with its total.
        header, *records = listed.splitlines(keepends=True)
        times = 2000
        long_code, long_out, long_err = wine.run([exe] + batch + ["-", "--csv"], local_app_data, timeout=300,
                                                 input=header + b"".join(records) * times)
        long_rows = list(csv.reader(io.StringIO(long_out.decode("utf-8", "replace"), newline="")))
        def payments_of(table):
            return [r for r in table[1:] if r and r[0] != "total"]
        body = payments_of(rows)
        if (long_code != 0 or len(long_out) < 1 << 20 or not body
                or payments_of(long_rows) != body * times
                or long_rows[-1][6] != str(decimal.Decimal(rows[-1][6]) * times)):
            failures.append("a long list of payments")
            log(f"FAIL a long list of payments: exit {long_code}, {len(long_out)} bytes, "
                f"last row {long_rows[-1:]!r}, stderr {long_err.decode(errors='replace')[:500]!r}")
        else:
            log(f"ok   a long list of payments ({len(long_out)} bytes)")

        https_cases = [a for a in ANSWERS if a[1] == 0][:2]

        # 1. The environment's proxy.
        for args, code, want in https_cases + HISTORY_ANSWERS[:1]:
            check("HTTPS_PROXY: " + " ".join(args), ["--no-store", "--bank-url", bank_url] + args, code, want,
                  env={**trust, "HTTPS_PROXY": f"http://127.0.0.1:{proxy_port}"}, tunnelled=True)
        # The test CA is what makes the bank trusted: another CA's file is refused.
        check("HTTPS_PROXY, bank certificate from an untrusted CA",
              ["--no-store", "--bank-url", bank_url] + ANSWERS[0][0], 1,
              "", env={"SSL_CERT_FILE": windows_path(other_ca), "HTTPS_PROXY": f"http://127.0.0.1:{proxy_port}"},
              tunnelled=True)

        # A user whose folders are named in Cyrillic (Иван): the certificate file
        # in such a folder is found and read, and the folders the environment
        # names change nothing else. The ANSI code page of this prefix cannot
        # spell these names, as on a Windows whose code page is not 1251, so a
        # name read through it is lost.
        user = os.path.join(work, "Иван")
        os.makedirs(os.path.join(user, "AppData", "Roaming"))
        os.makedirs(os.path.join(user, "AppData", "Local"))
        user_ca = os.path.join(user, "корневой сертификат.pem")
        shutil.copy(ca_cert, user_ca)
        cyrillic_user = {"USERPROFILE": windows_path(user),
                         "APPDATA": windows_path(os.path.join(user, "AppData", "Roaming")),
                         "LOCALAPPDATA": windows_path(os.path.join(user, "AppData", "Local")),
                         "SSL_CERT_FILE": windows_path(user_ca),
                         "HTTPS_PROXY": f"http://127.0.0.1:{proxy_port}"}
        for args, code, want in https_cases:
            check("Cyrillic user folders: " + " ".join(args), ["--no-store", "--bank-url", bank_url] + args, code,
                  want, env=cyrillic_user, tunnelled=True)

        # A bank address typed in Cyrillic goes out in its ASCII form: in the
        # proxy's CONNECT and, through it, the certificate's name checked.
        check("Cyrillic bank host", ["--no-store", "--bank-url", f"https://{CYRILLIC_HOST}{SERVICE_PATH}"]
              + https_cases[0][0], https_cases[0][1], https_cases[0][2],
              env={**trust, "HTTPS_PROXY": f"http://127.0.0.1:{proxy_port}"}, tunnelled=True,
              tunnel_host=CYRILLIC_HOST_ASCII)

        # 2. The user's Internet settings: a fixed proxy list.
        wine.reg_add(CONNECTIONS, "DefaultConnectionSettings", "REG_BINARY",
                     connection_settings(10, DIRECT | FIXED_PROXY, proxy=f"127.0.0.1:{proxy_port}",
                                         bypass="<local>"))
        for args, code, want in https_cases:
            check("Internet settings, fixed proxy: " + " ".join(args),
                  ["--no-store", "--bank-url", bank_url] + args, code,
                  want, env=trust, tunnelled=True)

        # 3. The user's Internet settings: a configuration script served from 127.0.0.1.
        wine.reg_add(CONNECTIONS, "DefaultConnectionSettings", "REG_BINARY",
                     connection_settings(11, DIRECT | SCRIPT,
                                         script=f"http://127.0.0.1:{script_port}/proxy.pac"))
        fetched = len(script_requests)
        for args, code, want in https_cases:
            check("Internet settings, configuration script: " + " ".join(args),
                  ["--no-store", "--bank-url", bank_url] + args,
                  code, want, env=trust, tunnelled=True, retry=True)
        if len(script_requests) == fetched:
            failures.append("configuration script fetched")
            log("FAIL the configuration script was never fetched")

    finally:
        if wine is not None:
            wine.close()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        log(f"{len(failures)} check(s) failed")
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
