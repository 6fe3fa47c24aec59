"""What the scripts that run zentora-cli share: a list of named checks, each
printed as it is made ("ok: ..." or "FAILED: ...: detail"), the end of the
script with the number that failed, and the environment of a run that uses a
cache folder of its own and no proxy from the caller's environment."""

import os
import sys

failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAILED: ") + what + ("" if ok else ": " + detail))
    if not ok:
        failures.append(what)


def finish():
    if failures:
        sys.exit("%d failed" % len(failures))


def cli_environment(cache, **extra):
    env = dict(os.environ, XDG_CACHE_HOME=cache, **extra)
    for name in ("no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                 "ALL_PROXY"):
        env.pop(name, None)
    return env
