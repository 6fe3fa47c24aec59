#!/usr/bin/env bash
# Times what a newcomer waits for: from `git clone` of this repository to the
# window's first rate request, on a fresh Debian 12 made with debootstrap (a
# minimal system plus git). Run as root on a Debian machine with debootstrap,
# Xvfb and python3; the chroot goes to CHROOT (default /var/tmp/zentora-fresh,
# made on the first run and reused; delete it for a fresh one). Prints the
# times of the clone, the setup, the build and the window's start.
#   bash bench/fresh_machine.sh [CHROOT]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/var/tmp/zentora-fresh}
log=$(mktemp -d)
port=18777
display=:77

if [ ! -x "$root/bin/bash" ]; then
  debootstrap bookworm "$root" http://deb.debian.org/debian >"$log/debootstrap.log" 2>&1
fi
# The package sources of this machine (with the security and update suites a
# installed Debian has), in place of debootstrap's one line.
if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
  cp /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/"
  rm -f "$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
mounted=()
bind() {
  mkdir -p "$root/$2"
  mount --bind "${@:3}" "$1" "$root/$2"
  mounted=("$root/$2" "${mounted[@]}")
}
cleanup() {
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || true; done
  kill "${pids[@]}" 2>/dev/null || true
}
pids=()
trap cleanup EXIT
for d in proc sys dev dev/pts; do bind "/$d" "$d"; done
bind /tmp/.X11-unix tmp/.X11-unix
bind "$top" src -o ro
chroot "$root" bash -c 'apt-get update -qq && apt-get install -y -qq git ca-certificates sudo >/dev/null'

# A display, and a proxy that notes the first request the page makes for a
# rate (and refuses it: the bank itself is not needed to see the window up).
Xvfb "$display" -screen 0 1366x900x24 >/dev/null 2>&1 &
pids+=($!)
python3 - "$port" "$log/proxy.log" <<'PY' &
import socket, sys, time
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1])))
srv.listen(16)
with open(sys.argv[2], "a") as log:
    while True:
        c, _ = srv.accept()
        c.settimeout(5)
        try:
            log.write("%.3f %s\n" % (time.time(), c.recv(4096).split(b"\r\n")[0].decode("latin-1")))
            log.flush()
            c.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        except OSError:
            pass
        c.close()
PY
pids+=($!)
sleep 1

start=$(date +%s.%N)
chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  DISPLAY="$display" https_proxy="http://127.0.0.1:$port" LANG=C.UTF-8 \
  bash -c 'set -e; cd /root; rm -rf zentora; git clone -q /src zentora; date +%s.%N > /root/cloned; cd zentora; bash scripts/run' \
  >"$log/run.log" 2>&1 &
run=$!
until grep -q CONNECT "$log/proxy.log" 2>/dev/null; do
  kill -0 "$run" 2>/dev/null || { echo "fresh_machine: the run ended before the window asked for a rate; see $log/run.log" >&2; exit 1; }
  sleep 0.2
done
first=$(grep -m1 CONNECT "$log/proxy.log" | cut -d' ' -f1)
app="$root/root/zentora"
for p in /proc/[0-9]*; do
  [ "$(readlink "$p/exe" 2>/dev/null)" = "$app/build/src/main/zentora" ] && kill "${p#/proc/}" || true
done
wait "$run" || true
python3 - "$start" "$(cat "$root/root/cloned")" "$(stat -c %Y "$app/build/CMakeCache.txt")" \
  "$(stat -c %Y "$app/build/src/main/zentora")" "$first" <<'PY'
import sys
start, cloned, configured, built, first = map(float, sys.argv[1:])
print("clone %.1f s, setup %.0f s, configure and build %.0f s, window to its first request %.0f s"
      % (cloned - start, configured - cloned, built - configured, first - built))
print("git clone to the window's first rate request: %.0f s (%.1f min)" % (first - start, (first - start) / 60))
PY
grep -m1 '^setup:' "$log/run.log" || true
