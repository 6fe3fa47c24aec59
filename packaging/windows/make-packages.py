#!/usr/bin/env python3
"""Packs the Windows program: the MSI installer and the portable zip archive.

Usage: make-packages.py --top REPO --files DIR --icon ICO --actions DLL --version X.Y.Z --out DIR

DIR holds zentora.exe, WebView2Loader.dll and zentora-cli.exe of a release build;
scripts/package-windows builds them and calls this. Writes
OUT/zentora-X.Y.Z-x64.msi and OUT/zentora-X.Y.Z-x64.zip.

The texts the packages show come from where the program keeps them: the maker
and web site from ABOUT_INFO of the page, the one-line description from the
desktop entry, the runtime's download page from the Windows shell's message.

The zip is the same bytes for the same inputs: fixed order, times
(SOURCE_DATE_EPOCH) and attributes. The MSI has the same tables and streams,
but not the same bytes: the summary information's "created" and "last saved"
times are the time of the build (libmsi writes the clock, and offers no way to
set them).
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

FILES = ("zentora.exe", "WebView2Loader.dll", "zentora-cli.exe")

# wixl (msitools 0.101) writes a database without a code page and drops every
# character outside ASCII. Such characters therefore go through wixl as
# "^XXXX" (hex code) and are put back afterwards, once the database has the
# Cyrillic code page.
MARK = "^"
MARKED = re.compile(r"\^([0-9A-F]{4})")


def fail(text):
    sys.exit(f"make-packages: {text}")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def one(pattern, text, what):
    found = re.search(pattern, text, re.MULTILINE)
    if not found:
        fail(f"cannot find {what}")
    return found.group(1)


def texts(top):
    """The texts the installer shows, from the one place each is kept."""
    page = read(os.path.join(top, "frontend/scripts/main.js"))
    about = one(r"const ABOUT_INFO = Object\.freeze\(\{(.*?)\}\);", page.replace("\n", " "), "ABOUT_INFO in main.js")
    desktop = read(os.path.join(top, "packaging/linux/zentora.desktop"))
    shell = read(os.path.join(top, "src/shell/win32/shell_win32.h"))
    missing = one(r"kRuntimeMissing =((?:\s*\"[^\"]*\")+);", shell, "kRuntimeMissing in shell_win32.h")
    return {
        "Maker": one(r"maker: '([^']+)'", about, "the maker in ABOUT_INFO"),
        "Site": one(r"siteURL: '([^']+)'", about, "the web site in ABOUT_INFO"),
        "Comment": one(r"^Comment=(.+)$", desktop, "Comment= in zentora.desktop"),
        "RuntimeUrl": one(r"(https://[^\s\"]+)", missing, "the download address in kRuntimeMissing"),
    }


def release_time():
    """Seconds since 1970 for every file time of the archive (scripts/package-windows
    takes the newest changelog entry's unless SOURCE_DATE_EPOCH is given)."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not value.isdigit():
        fail("SOURCE_DATE_EPOCH must be set to the packages' time in seconds since 1970")
    return int(value)


def mark(text):
    if MARK in text:
        fail(f"{MARK!r} is reserved for the installer's own use: {text!r}")
    return "".join(c if ord(c) < 128 else f"{MARK}{ord(c):04X}" for c in text)


def run(*args, cwd=None):
    result = subprocess.run(args, capture_output=True, text=True, cwd=cwd)
    # msitools report some failures on standard error only.
    if result.returncode != 0 or "CRITICAL" in result.stderr or "failed" in result.stderr:
        fail(f"{' '.join(args)}: status {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout


def query(msi, *statements):
    for statement in statements:
        run("msibuild", msi, "-q", statement)


def unmark_tables(msi, work):
    """Puts the marked characters back, in every table that holds any."""
    for table in run("msiinfo", "tables", msi).split():
        if table.startswith("_"):
            continue  # the database's own: summary information, code page
        # Exporting a table with binary columns writes their streams into the current folder.
        lines = run("msiinfo", "export", msi, table, cwd=work).rstrip("\0").splitlines()
        # The third line: [code page,] table name, key columns.
        header = lines[2].split("\t")
        columns, keys = lines[0].split("\t"), header[2:] if header[0].isdigit() else header[1:]
        for line in lines[3:]:
            row = dict(zip(columns, line.split("\t")))
            changed = {c: v for c, v in row.items() if MARKED.search(v)}
            if not changed:
                continue
            if any(c in keys for c in changed):
                fail(f"table {table}: a key holds text outside ASCII: {row}")
            values = {c: MARKED.sub(lambda m: chr(int(m.group(1), 16)), v) for c, v in changed.items()}
            if any("'" in v for v in values.values()):
                fail(f"table {table}: an apostrophe in {values}")
            sets = ", ".join(f"`{c}` = '{v}'" for c, v in values.items())
            where = " AND ".join(f"`{k}` = '{row[k]}'" for k in keys)
            query(msi, f"UPDATE `{table}` SET {sets} WHERE {where}")


def make_msi(args, staged, values, work):
    name = f"zentora-{args.version}-x64.msi"
    wxs = read(os.path.join(args.top, "packaging/windows/zentora.wxs"))
    # Each version's product code is derived from the fixed upgrade code: the
    # same version always gets the same product code, a new one a new code.
    upgrade_code = uuid.UUID(one(r'UpgradeCode="([0-9A-F-]+)"', wxs, "the upgrade code in zentora.wxs"))
    product_code = str(uuid.uuid5(upgrade_code, args.version)).upper()
    # A package code stands for one package's contents: derived from all of them.
    digest = hashlib.sha256()
    for path in [os.path.join(staged, f) for f in FILES] + [args.icon, args.actions]:
        with open(path, "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    digest.update(repr(sorted(values.items())).encode() + wxs.encode() + args.version.encode())
    package_code = str(uuid.UUID(bytes=digest.digest()[:16], version=4)).upper()

    source = os.path.join(work, "zentora.wxs")
    with open(source, "w", encoding="utf-8") as f:
        f.write(mark(wxs))
    # wixl finds files only by paths relative to the source's folder.
    shutil.copyfile(args.icon, os.path.join(work, "zentora.ico"))
    shutil.copyfile(args.actions, os.path.join(work, "installer_actions.dll"))
    size_kb = (sum(os.path.getsize(os.path.join(staged, f)) for f in FILES) + 1023) // 1024
    defines = dict(values, Version=args.version, SizeKB=str(size_kb), ProductCode=product_code,
                   Files=os.path.relpath(staged, work), Icon="zentora.ico", Actions="installer_actions.dll")
    msi = os.path.join(work, name)
    command = ["wixl", "--arch", "x64", "--output", msi]
    for key, value in sorted(defines.items()):
        command += ["--define", f"{key}={mark(value)}"]
    run(*command, source, cwd=work)

    codepage = os.path.join(work, "_ForceCodepage.idt")
    with open(codepage, "wb") as f:
        f.write(b"\r\n\r\n1251\t_ForceCodepage\r\n")
    run("msibuild", msi, "-i", codepage)
    unmark_tables(msi, work)
    # The install folder on PATH for every user, the part added on install
    # ("[~];" keeps what was there) taken out again on removal (wixl has no
    # Environment element, so the table is made here).
    query(msi,
          "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, "
          "`Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
          "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
          "VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'CommandLine')",
          "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)",
          "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)",
          # The old version goes completely before the new one is installed: no
          # file of it is left behind whatever its version or date.
          "UPDATE `InstallExecuteSequence` SET `Sequence` = 1450 WHERE `Action` = 'RemoveExistingProducts'")
    # Summary information: title, maker, 64-bit Russian package, the package code.
    run("msibuild", msi, "-s", f"Зентора {args.version}", values["Maker"], "x64;1049", "{" + package_code + "}")
    shutil.copyfile(msi, os.path.join(args.out, name))
    return name


def make_zip(args, staged, values, when):
    name = f"zentora-{args.version}-x64.zip"
    folder = f"zentora-{args.version}-x64"
    readme = read(os.path.join(args.top, "packaging/windows/README.txt"))
    readme = readme.replace("@VERSION@", args.version).replace("@RUNTIME_URL@", values["RuntimeUrl"])
    # Notepad of every Windows version reads UTF-8 with a byte-order mark and CR LF.
    entries = [("README.txt", b"\xef\xbb\xbf" + readme.replace("\n", "\r\n").encode("utf-8"))]
    for file in FILES:
        with open(os.path.join(staged, file), "rb") as f:
            entries.append((file, f.read()))
    stamp = time_tuple(when)
    path = os.path.join(args.out, name)
    with zipfile.ZipFile(path + ".tmp", "w") as archive:
        for file, data in sorted(entries):
            info = zipfile.ZipInfo(f"{folder}/{file}", date_time=stamp)
            info.create_system = 0  # MS-DOS attributes: what Windows' own unpacker reads
            info.external_attr = 0x20  # "archive", the attribute of a fresh file
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data, compresslevel=9)
    os.replace(path + ".tmp", path)
    return name


def time_tuple(when):
    # Zip times have no zone and a two-second grain; the same UTC time everywhere.
    t = time.gmtime(max(when, 315532800))  # zip cannot go before 1980
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)


def main():
    parser = argparse.ArgumentParser()
    for option in ("--top", "--files", "--icon", "--actions", "--version", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    if not re.fullmatch(r"\d+\.\d+\.\d+", args.version):
        fail(f"version {args.version!r} is not X.Y.Z")
    values = texts(args.top)
    when = release_time()
    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        staged = os.path.join(work, "files")
        os.makedirs(staged)
        for file in FILES:
            source = os.path.join(args.files, file)
            if not os.path.isfile(source):
                fail(f"{source} is missing")
            shutil.copyfile(source, os.path.join(staged, file))
            # The cabinet in the MSI keeps each file's time.
            os.utime(os.path.join(staged, file), (when, when))
        made = [make_msi(args, staged, values, work), make_zip(args, staged, values, when)]
    for name in made:
        print(os.path.join(args.out, name))


if __name__ == "__main__":
    main()
