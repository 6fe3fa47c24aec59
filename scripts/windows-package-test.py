#!/usr/bin/env python3
"""The Windows packages under Wine, as a user or an administrator uses them.

Usage: windows-package-test.py MSI NEXT_MSI ZIP ICON FIXTURES_FOLDER

MSI and ZIP are the packages of the project's version, NEXT_MSI the installer of
the same files under a higher version (scripts/test-package-windows makes them
all), ICON the program's icon they carry. In a Wine prefix made for the run, with
a stand-in for the bank on 127.0.0.1 serving the real documents of FIXTURES_FOLDER:

  - the installer's tables (msiinfo): codes, maker, version, texts, PATH entry;
  - msiexec /i /qn: the files, the Start-menu shortcut, the "Apps and features"
    entry, the install folder on the machine's PATH, zentora-cli found through it
    by a new terminal, the installed CLI fetching a rate; without the web view's
    runtime the installer says so with its download address, with it it does not;
  - the higher version upgrading in place (one entry, the new version), the lower
    one then refused;
  - msiexec /x /qn: everything it added gone, PATH as before, the user's data kept;
  - the zip: its entries and README.txt, its CLI run from the unpacked folder.

Exits 0 when every check passed; prints each check's outcome.
"""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
# The bank stand-in and the expected answers of the CLI's end-to-end run.
_spec = importlib.util.spec_from_file_location("windows_cli_e2e", os.path.join(HERE, "windows-cli-e2e.py"))
e2e = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(e2e)

INSTALL_DIR = r"C:\Program Files\Zentora"
PROGRAM_FILES = ("WebView2Loader.dll", "zentora-cli.exe", "zentora.exe")
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
# Where the web view's runtime says it is installed for the machine (the 32-bit
# view of the registry on 64-bit Windows).
RUNTIME_KEY = r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

failures = []


def check(name, ok, detail=""):
    if ok:
        print(f"windows-package-test: ok   {name}", flush=True)
    else:
        failures.append(name)
        print(f"windows-package-test: FAIL {name}{': ' + detail if detail else ''}", flush=True)


def msi_table(msi, table):
    """The rows of an installer table as dictionaries of column to text."""
    out = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, check=True,
                         env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.decode("utf-8").rstrip("\0")
    lines = out.split("\r\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def msi_properties(msi):
    return {row["Property"]: row["Value"] for row in msi_table(msi, "Property")}


class Wine:
    """Wine in a prefix of its own, with its own wine server."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.env = dict(os.environ)
        for name in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                     "ALL_PROXY", "all_proxy", "SSL_CERT_FILE", "WINEDEBUG", "WINEPREFIX"):
            self.env.pop(name, None)
        # winemenubuilder would turn the Start-menu shortcut into a menu entry of
        # this machine's desktop.
        self.env.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        os.makedirs(prefix)
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        subprocess.run(["wine", "wineboot", "--init"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env)
        subprocess.run(["wineserver", "-w"], env=self.env)

    def restart(self):
        """A new session: processes started now read the environment from the registry afresh."""
        self.close()
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        # The prefix's background processes start with the session's first
        # program; started by a checked program instead, they would hold its
        # output open to the end.
        subprocess.run(["wine", "wineboot"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run(self, args, timeout=180):
        p = subprocess.run(["wine"] + args, env=self.env, capture_output=True, timeout=timeout)
        # Wine hands the Unix parent only the low byte of a Windows exit code.
        return p.returncode, p.stdout, p.stderr

    def unix(self, windows_path):
        drive, rest = windows_path[0].lower(), windows_path[3:].replace("\\", "/")
        return os.path.join(self.prefix, f"drive_{drive}", rest)

    def registry(self, key):
        """The values of a registry key ({} when it is missing), from a .reg export."""
        out = os.path.join(self.prefix, "export.reg")
        code, _, _ = self.run(["reg", "export", key, e2e.windows_path(out), "/y"])
        if code != 0:
            return {}
        with open(out, "rb") as f:
            text = f.read().decode("utf-16").replace("\r\n", "\n")
        os.remove(out)
        text = re.sub(r",\\\r?\n\s*", ",", text)  # a long binary value goes on over lines ending in "\\"
        values = {}
        for name, value in re.findall(r'^"((?:[^"\\]|\\.)*)"=(.*)$', text, re.MULTILINE):
            if value.startswith('"'):
                value = value[1:-1].replace("\\\\", "\\").replace('\\"', '"')
            elif value.startswith("hex(2):"):  # REG_EXPAND_SZ: UTF-16 bytes
                data = bytes(int(b, 16) for b in re.findall(r"[0-9a-f]{2}", value[7:]))
                value = data.decode("utf-16-le").rstrip("\0")
            values[name] = value
        return values

    def subkeys(self, key):
        code, out, _ = self.run(["reg", "query", key])
        long_key = key.replace("HKLM\\", "HKEY_LOCAL_MACHINE\\", 1).lower() + "\\"
        return [line.strip() for line in out.decode("utf-8", "replace").splitlines()
                if line.strip().lower().startswith(long_key)] if code == 0 else []

    def folder(self, name):
        """A folder of the Windows user (APPDATA, LOCALAPPDATA, ...) as a path on this machine."""
        code, out, _ = self.run(["cmd", "/c", f"echo %{name}%"])
        return self.unix(out.decode().strip())


def our_entries(wine):
    """The "Apps and features" entries of the program: their values by product code."""
    entries = {}
    for key in wine.subkeys(UNINSTALL):
        values = wine.registry(key)
        if values.get("DisplayName") == "Зентора":
            entries[key.rsplit("\\", 1)[1]] = values
    return entries


def msiexec(wine, work, args, log_name):
    log = os.path.join(work, log_name)
    code, _, _ = wine.run(["msiexec"] + args + ["/qn", "/l*v", e2e.windows_path(log)])
    text = ""
    if os.path.exists(log):
        # The log is in the ANSI code page, which has "?" for each Cyrillic letter
        # here. (Under a Russian code page Wine makes no shortcuts at all.)
        with open(log, "rb") as f:
            text = f.read().decode("latin-1")
    return code, text


def runtime_message_shown(log):
    """Whether the installer's runtime message ran, and the text it logged."""
    block = re.search(r"ShowRuntimeMessage\.\r?\n(.*?)\r?\n[^\n]*ShowRuntimeMessage\.", log, re.DOTALL)
    return block.group(1) if block else None


def shortcut(wine):
    """The Start-menu shortcut: on Windows in the machine's menu; Wine puts it in the user's."""
    for folder in (wine.unix(r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"),
                   os.path.join(wine.folder("APPDATA"), "Microsoft", "Windows", "Start Menu", "Programs")):
        path = os.path.join(folder, "Зентора.lnk")
        if os.path.exists(path):
            with open(path, "rb") as f:
                return path, f.read()
    return None, b""


def packed_code(guid):
    """A product code as Windows Installer writes it in its registry keys."""
    hexes = guid.strip("{}").split("-")
    tail = "".join(hexes[3:])
    return (hexes[0][::-1] + hexes[1][::-1] + hexes[2][::-1] +
            "".join(tail[i + 1] + tail[i] for i in range(0, len(tail), 2))).upper()


def main():
    msi, next_msi, archive, icon, fixtures = sys.argv[1:6]
    props, next_props = msi_properties(msi), msi_properties(next_msi)
    version, next_version = props.get("ProductVersion", ""), next_props.get("ProductVersion", "")
    upgrade_code = props.get("UpgradeCode", "")
    with open(os.path.join(TOP, "frontend/scripts/main.js"), encoding="utf-8") as f:
        maker = re.search(r"maker: '([^']+)'", f.read()).group(1)
    with open(os.path.join(TOP, "src/shell/win32/shell_win32.h"), encoding="utf-8") as f:
        runtime_url = re.search(r"(https://developer\.microsoft\.com/[^\s\"]+)", f.read()).group(1)
    with open(icon, "rb") as f:
        icon_bytes = f.read()

    # ---- the installer's tables ----
    guid = re.compile(r"^\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}$")
    check("msiinfo: ProductName", props.get("ProductName") == "Зентора", props.get("ProductName", ""))
    check("msiinfo: Manufacturer is the maker of the About dialog", props.get("Manufacturer") == maker,
          props.get("Manufacturer", ""))
    check("msiinfo: ProductCode and UpgradeCode are GUIDs",
          bool(guid.match(props.get("ProductCode", ""))) and bool(guid.match(upgrade_code)))
    check("msiinfo: the higher version has the same UpgradeCode, another ProductCode",
          next_props.get("UpgradeCode") == upgrade_code and next_props.get("ProductCode") != props.get("ProductCode"))
    check("msiinfo: ProductVersion is a version below the higher one",
          tuple(map(int, version.split("."))) < tuple(map(int, next_version.split("."))), f"{version} {next_version}")
    check("msiinfo: per-machine package", props.get("ALLUSERS") == "1")
    env_rows = msi_table(msi, "Environment")
    check("msiinfo: PATH entry, appended for the machine and removed again",
          [(r["Name"], r["Value"]) for r in env_rows] == [("=-*PATH", "[~];[INSTALLDIR]")], str(env_rows))
    downgrade = [r["Description"] for r in msi_table(msi, "LaunchCondition") if "DOWNGRADE" in r["Condition"]]
    check("msiinfo: a downgrade is refused with a message", len(downgrade) == 1 and "новая версия" in downgrade[0],
          str(downgrade))
    check("msiinfo: the runtime message names the program's download address",
          runtime_url in props.get("ZENTORA_RUNTIME_MESSAGE", ""), props.get("ZENTORA_RUNTIME_MESSAGE", ""))
    suminfo = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True, check=True).stdout
    check("msiinfo: a 64-bit package", "Template: x64;1049" in suminfo, suminfo)

    work = tempfile.mkdtemp(prefix="zentora-wine-package-")
    wine = None
    try:
        documents = e2e.load_documents(fixtures)
        bank_port = e2e.start(e2e.Server(("127.0.0.1", 0), e2e.bank_handler(documents, [])))
        bank_url = f"http://127.0.0.1:{bank_port}{e2e.SERVICE_PATH}"
        rate_args, _, rate_answer = e2e.ANSWERS[0]

        wine = Wine(os.path.join(work, "prefix"))
        path_before = wine.registry(ENVIRONMENT).get("PATH", "")

        # ---- install, without the web view's runtime ----
        code, log = msiexec(wine, work, ["/i", e2e.windows_path(msi)], "install.log")
        check("msiexec /i /qn", code == 0, f"status {code}")
        installed = {f: wine.unix(INSTALL_DIR + "\\" + f) for f in PROGRAM_FILES}
        with zipfile.ZipFile(archive) as z:
            packed = {n.rsplit("/", 1)[1]: z.read(n) for n in z.namelist()}
        for f, path in installed.items():
            same = os.path.exists(path) and open(path, "rb").read() == packed.get(f)
            check(f"installed {INSTALL_DIR}\\{f} (the same bytes as in the zip)", same)
        message = runtime_message_shown(log)
        want = "".join(c if ord(c) < 128 else "?" for c in props["ZENTORA_RUNTIME_MESSAGE"])
        check("no runtime: the installer says so, naming the download address",
              message is not None and message.strip() == want and runtime_url in message, f"{message!r}, want {want!r}")

        link_path, link = shortcut(wine)
        links = [os.path.join(d, f) for d, _, fs in os.walk(wine.unix("C:\\")) for f in fs if f.endswith(".lnk")]
        check("Start-menu shortcut Зентора.lnk", link_path is not None, f"shortcuts: {links}")
        comment = next(r["Description"] for r in msi_table(msi, "Shortcut"))
        check("the shortcut starts the installed zentora.exe",
              (INSTALL_DIR + "\\zentora.exe").encode("utf-16-le") in link or
              (INSTALL_DIR + "\\zentora.exe").encode("cp1251") in link)
        check("the shortcut carries the program's comment", comment.encode("utf-16-le") in link, comment)
        check("the shortcut carries the program's icon", b"zentora.ico" in link or "zentora.ico".encode(
            "utf-16-le") in link)

        product = props["ProductCode"]
        entry = wine.registry(f"{UNINSTALL}\\{product}")
        check("Apps and features: the name", entry.get("DisplayName") == "Зентора", str(entry.get("DisplayName")))
        check("Apps and features: the version", entry.get("DisplayVersion") == version)
        check("Apps and features: the maker", entry.get("Publisher") == maker)
        size_kb = (sum(len(packed[f]) for f in PROGRAM_FILES) + 1023) // 1024
        check("Apps and features: the size", entry.get("Size") == str(size_kb) or
              entry.get("EstimatedSize") == f"dword:{size_kb:08x}", f"{entry.get('Size')} {entry.get('EstimatedSize')}")
        # What "Apps and features" shows: DisplayIcon where Windows writes one,
        # else the product's icon that the installer keeps (all Wine writes).
        published = wine.registry(rf"HKLM\Software\Classes\Installer\Products\{packed_code(product)}")
        icon_path = entry.get("DisplayIcon") or published.get("ProductIcon") or ""
        shown_icon = wine.unix(icon_path) if icon_path else ""
        check("Apps and features: the icon", bool(icon_path) and os.path.exists(shown_icon) and
              open(shown_icon, "rb").read() == icon_bytes, icon_path)

        path_value = wine.registry(ENVIRONMENT).get("PATH", "")
        entries = [p.rstrip("\\").lower() for p in path_value.split(";")]
        check("PATH: the install folder added once, the rest kept",
              entries.count(INSTALL_DIR.lower()) == 1 and path_value.startswith(path_before), path_value)
        # A terminal opened after the installation finds the CLI by its name.
        wine.restart()
        code, out, err = wine.run(["cmd", "/c", "zentora-cli --version"])
        check("a new terminal runs zentora-cli --version through PATH",
              code == 0 and out.decode().strip() == f"zentora-cli {version}", f"{code} {out!r} {err[-300:]!r}")
        cli = INSTALL_DIR + "\\zentora-cli.exe"
        code, out, err = wine.run([cli, "--version"])
        check("installed zentora-cli.exe --version", code == 0 and out.decode().strip() == f"zentora-cli {version}",
              f"{code} {out!r}")
        code, out, err = wine.run([cli, "--bank-url", bank_url] + rate_args)
        check("installed zentora-cli.exe fetches a rate from the local bank",
              code == 0 and out == rate_answer.encode(), f"{code} {out!r} {err[-300:]!r}")

        # ---- upgrade in place, with the runtime present ----
        wine.run(["reg", "add", RUNTIME_KEY, "/v", "pv", "/d", "120.0.2210.91", "/f"])
        code, log = msiexec(wine, work, ["/i", e2e.windows_path(next_msi)], "upgrade.log")
        check(f"msiexec /i {next_version} over {version}", code == 0, f"status {code}")
        ours = our_entries(wine)
        check("after the upgrade: one entry, the new version",
              list(ours) == [next_props["ProductCode"]] and ours[next_props["ProductCode"]].get("DisplayVersion") ==
              next_version, str({k: v.get("DisplayVersion") for k, v in ours.items()}))
        check("after the upgrade: the files in place", all(os.path.exists(p) for p in installed.values()))
        path_value = wine.registry(ENVIRONMENT).get("PATH", "")
        check("after the upgrade: the install folder on PATH once",
              [p.rstrip("\\").lower() for p in path_value.split(";")].count(INSTALL_DIR.lower()) == 1, path_value)
        check("with the runtime installed, no runtime message", runtime_message_shown(log) is None)

        code, log = msiexec(wine, work, ["/i", e2e.windows_path(msi)], "downgrade.log")
        ours = our_entries(wine)
        # 1603 (a fatal error), of which Wine passes on the low byte.
        check(f"msiexec /i {version} over {next_version} is refused", code in (1603, 1603 & 0xFF) and
              list(ours) == [next_props["ProductCode"]], f"status {code}, installed {list(ours)}")

        # ---- removal ----
        appdata, localdata = (os.path.join(wine.folder(d), "Zentora") for d in ("APPDATA", "LOCALAPPDATA"))
        for folder, name in ((appdata, "user.json"), (localdata, "EBWebView.txt")):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, name), "w") as f:
                f.write("{}")
        code, _ = msiexec(wine, work, ["/x", next_props["ProductCode"]], "remove.log")
        check("msiexec /x /qn", code == 0, f"status {code}")
        check("removed: the program files and their folder", not os.path.exists(wine.unix(INSTALL_DIR)))
        check("removed: the shortcut", shortcut(wine)[0] is None)
        ours = our_entries(wine)
        check("removed: the Apps and features entry", not ours, str(list(ours)))
        # Wine leaves the separator of the removed part behind (";;" at the end).
        path_value = wine.registry(ENVIRONMENT).get("PATH", "")
        check("removed: the PATH entry, the other entries as before",
              [p for p in path_value.split(";") if p] == [p for p in path_before.split(";") if p],
              f"{path_value!r}, before {path_before!r}")
        check("kept: the user's data", os.path.exists(os.path.join(appdata, "user.json")) and
              os.path.exists(os.path.join(localdata, "EBWebView.txt")))

        # ---- the portable archive ----
        folder = os.path.basename(archive)[:-len(".zip")]
        with zipfile.ZipFile(archive) as z:
            names = z.namelist()
            check("zip: the three files and README.txt in one folder",
                  sorted(names) == sorted(f"{folder}/{f}" for f in PROGRAM_FILES + ("README.txt",)), str(names))
            z.extractall(os.path.join(work, "unpacked"))
        with open(os.path.join(work, "unpacked", folder, "README.txt"), "rb") as f:
            readme = f.read()
        text = readme.decode("utf-8-sig")
        check("zip: README.txt in Russian, for Notepad (BOM, CR LF), naming the runtime and the data folders",
              readme.startswith(b"\xef\xbb\xbf") and b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b"")
              and runtime_url in text and "WebView2" in text and "%APPDATA%\\Zentora" in text and version in text)
        cli = e2e.windows_path(os.path.join(work, "unpacked", folder, "zentora-cli.exe"))
        code, out, _ = wine.run([cli, "--version"])
        check("zip: its zentora-cli.exe --version", code == 0 and out.decode().strip() == f"zentora-cli {version}")
        code, out, err = wine.run([cli, "--bank-url", bank_url] + rate_args)
        check("zip: its zentora-cli.exe fetches a rate from the local bank",
              code == 0 and out == rate_answer.encode(), f"{code} {out!r} {err[-300:]!r}")
    finally:
        if wine is not None:
            wine.close()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"windows-package-test: {len(failures)} check(s) failed", flush=True)
        return 1
    print("windows-package-test: all checks passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
