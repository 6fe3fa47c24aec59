"""What the scripts that run zentora-cli share: a list of named checks, each
printed as it is made ("ok: ..." or "FAILED: ...: detail"), the end of the
script with the number that failed, and the environment of a run that uses a
cache folder of its own and no proxy from the caller's environment."""

import os
import pathlib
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


def address_store_name(url):
    """The file the program keeps another bank address's answers in: its name
    carries the address's 64-bit FNV-1a hash, as the program makes it."""
    value = 14695981039346656037
    for byte in url.encode():
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return "rates-%016x.sqlite3" % value


def adopt_address_store(cache):
    """Makes the store that runs against another bank address (--bank-url) kept
    beside the official one the official store of `cache`, so that a run as the
    user types it (no --bank-url) finds what those runs stored. Returns its path."""
    folder = pathlib.Path(cache) / "Zentora"
    kept = sorted(folder.glob("rates-*.sqlite3"))
    if len(kept) != 1:
        raise RuntimeError("expected one address's store in %s, found %s" % (folder, kept))
    official = folder / "rates.sqlite3"
    for suffix in ("", "-wal", "-shm"):
        source = pathlib.Path(str(kept[0]) + suffix)
        if source.exists():
            os.replace(source, str(official) + suffix)
    return official
