#!/usr/bin/env python3
"""zentora-cli when a library it loads on the first download cannot be
loaded (a damaged or partly removed installation): the download fails like
any other, with the usual message and exit 1, and -v names the library and
the loader's reason; the program is never aborted. Without GIO the desktop's
proxy settings are not read, one line says so, and the request goes as the
proxy environment variables say. A rate in the store needs no library at all.

The libraries are loaded by their sonames, so a folder on LD_LIBRARY_PATH
holding a damaged file of that name is what the loader finds first.

Usage: missing_library_test.py ZENTORA_CLI TESTDATA_CBR_FOLDER
"""

import os
import pathlib
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
from cli_checks import check, cli_environment, finish  # noqa: E402
from localbank import SERVICE_PATH, bank_handler, load_documents, serve  # noqa: E402

RATE = ["rate", "USD", "09.11.2024"]
ANSWER = "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n"
NETWORK_FAILED = "zentora-cli: Не удалось получить курсы ЦБ РФ. Проверьте подключение к интернету."
GIO_LINE = "настройки прокси рабочего стола не читаются"

def run(exe, args, cache, libraries=None):
    env = cli_environment(cache, LANG="C.UTF-8")
    if libraries is not None:
        env["LD_LIBRARY_PATH"] = libraries
    out = subprocess.run([exe] + args, env=env, capture_output=True, text=True, timeout=120)
    return out.returncode, out.stdout, out.stderr


def damaged(folder, soname, content):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, soname), "wb") as f:
        f.write(content)
    return folder


def check_failed_download(what, code, out, err, library, reason):
    aborted = code < 0 and -code in (signal.SIGABRT, signal.SIGSEGV)
    check(what + ": not aborted", not aborted and "internal fault" not in err, "status %d: %s" % (code, err))
    check(what + ": exit 1", code == 1, "exit %d" % code)
    check(what + ": nothing on the output", out == "", repr(out))
    check(what + ": the usual network failure", err.startswith(NETWORK_FAILED), err)
    check(what + ": -v names the library and the loader's reason",
          ("не удалось загрузить библиотеку " + library) in err and reason in err, err)


def main():
    exe, folder = sys.argv[1], sys.argv[2]
    server, port = serve(bank_handler(load_documents(folder), []))
    bank = ["--bank-url", "http://127.0.0.1:%d%s" % (port, SERVICE_PATH)]
    with tempfile.TemporaryDirectory() as home:
        cases = (
            ("an empty libcurl", "libcurl.so.4", b"", "libcurl.so.4", "file too short"),
            ("libcurl that is not a library", "libcurl.so.4", b"not a library\n" * 100, "libcurl.so.4",
             "invalid ELF header"),
            # libcurl needs OpenSSL: without it libcurl itself cannot be loaded.
            ("a damaged OpenSSL", "libssl.so.3", b"", "libcurl.so.4", "libssl.so.3"),
        )
        for i, (what, soname, content, library, reason) in enumerate(cases):
            libs = damaged(os.path.join(home, "libs%d" % i), soname, content)
            cache = os.path.join(home, "cache%d" % i)
            code, out, err = run(exe, ["-v"] + bank + RATE, cache, libs)
            check_failed_download(what, code, out, err, library, reason)
            code, out, err = run(exe, bank + ["convert", "100", "USD", "09.11.2024"], cache, libs)
            check(what + ", convert: exit 1 with the usual message", code == 1 and err.startswith(NETWORK_FAILED),
                  "exit %d: %s" % (code, err))

        # A rate already stored answers without any of them.
        cache = os.path.join(home, "stored")
        code, out, _ = run(exe, bank + RATE, cache)
        check("a download into the store", code == 0 and out == ANSWER, "exit %d, %r" % (code, out))
        libs = damaged(os.path.join(home, "nocurl"), "libcurl.so.4", b"")
        code, out, err = run(exe, bank + RATE, cache, libs)
        check("without libcurl, the stored rate", code == 0 and out == ANSWER, "exit %d, %r, %s" % (code, out, err))

        # Without GIO: the desktop's settings are asked only for a host that is
        # not this computer's, and only when no proxy variable decides.
        libs = damaged(os.path.join(home, "nogio"), "libgio-2.0.so.0", b"")
        code, out, err = run(exe, ["--bank-url", "https://0.0.0.0:9/scripts/XML_daily.asp"] + RATE,
                             os.path.join(home, "gio"), libs)
        check("without GIO: not aborted", code >= 0 and "internal fault" not in err, "status %d: %s" % (code, err))
        check("without GIO: exit 1 with the usual message (nothing listens there)",
              code == 1 and err.endswith(NETWORK_FAILED + "\n"), "exit %d: %s" % (code, err))
        check("without GIO: one line says the desktop's proxy settings are not read",
              err.count(GIO_LINE) == 1 and "libgio-2.0.so.0" in err, err)
    server.shutdown()
    finish()


main()
