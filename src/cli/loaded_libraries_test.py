#!/usr/bin/env python3
"""What a zentora-cli run loads. libcurl, OpenSSL and GIO (with the thirty
libraries they bring) are loaded on the first download, not at start: a run
that answers from the rate store, --help or --version loads none of them,
while a download does load them, with the same answer. Told by the dynamic
loader itself (glibc's LD_DEBUG=files), in a cache folder of the test's own.

Usage: loaded_libraries_test.py ZENTORA_CLI TESTDATA_CBR_FOLDER
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from cli_checks import adopt_address_store, check, cli_environment, finish  # noqa: E402
from localbank import SERVICE_PATH, bank_handler, load_documents, serve  # noqa: E402

NETWORK_LIBRARIES = ("libcurl.so", "libssl.so", "libcrypto.so", "libgio-2.0.so", "libgnutls.so", "libkrb5.so")
RATE = ["rate", "USD", "09.11.2024"]
ANSWER = "1 USD = 97,8335 руб. (курс ЦБ РФ на 09.11.2024)\n"

def run(exe, env, args):
    """The run's exit code, standard output, and the libraries it loaded."""
    out = subprocess.run([exe] + args, env=dict(env, LD_DEBUG="files"), capture_output=True, text=True,
                         timeout=60)
    loaded = set(re.findall(r"file=(\S+?)\s+\[", out.stderr))
    return out.returncode, out.stdout, loaded


def network_loaded(loaded):
    return sorted(name for name in loaded if name.startswith(NETWORK_LIBRARIES))


def main():
    exe, folder = sys.argv[1], sys.argv[2]
    server, port = serve(bank_handler(load_documents(folder), []))
    bank = ["--bank-url", f"http://127.0.0.1:{port}{SERVICE_PATH}"]
    with tempfile.TemporaryDirectory() as cache:
        env = cli_environment(cache)

        code, out, loaded = run(exe, env, bank + RATE)
        check("a download answers", code == 0 and out == ANSWER, f"exit {code}, {out!r}")
        check("a download loads libcurl", any(n.startswith("libcurl.so") for n in loaded), f"loaded {sorted(loaded)}")
        # What another address answers is kept apart from the bank's own rates;
        # the runs below are the user's, against the official store.
        adopt_address_store(cache)

        for what, args in (("the stored rate", RATE), ("the stored rate, --offline", ["--offline"] + RATE),
                           ("--help", ["--help"]), ("--version", ["--version"])):
            code, out, loaded = run(exe, env, args)
            check(what + " exits 0", code == 0, f"exit {code}")
            if args[-1] == RATE[-1]:
                check(what + " is the downloaded one", out == ANSWER, repr(out))
            check(what + " loads no network library", not network_loaded(loaded),
                  ", ".join(network_loaded(loaded)))
    server.shutdown()
    finish()


main()
