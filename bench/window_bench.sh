#!/usr/bin/env bash
# Runs the window benchmark ten times under one private X server and prints
# each run and the medians; "stored" as the second argument runs it with the
# bank out of reach and today's rate in the rate store; "chart" also draws the
# chart of a year against the bank, "chart-stored" from the rate store;
# "reloads" also loads the page 40 times more in each run's window (the page's
# own start-up, warm).
# Build first: cmake --build build --target window_bench
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bench/window_bench"
runs=${1:-10}
case "${2:-}" in
  "") mode= ;;
  stored) mode=--stored ;;
  chart) mode=--chart ;;
  chart-stored) mode="--chart --stored" ;;
  reloads) mode="--reloads 40" ;;
  *) echo "usage: window_bench.sh [RUNS] [stored|chart|chart-stored|reloads]" >&2; exit 2 ;;
esac
exec "$top/scripts/xvfb-run-test" bash -c '
  for i in $(seq '"$runs"'); do "'"$bin"'" '"$mode"'; done > /tmp/window_bench.$$.jsonl
  cat /tmp/window_bench.$$.jsonl
  python3 - /tmp/window_bench.$$.jsonl <<PY
import json, statistics, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
# A figure no run has (the request line at the bank when the store answers) is nan.
med = lambda xs: statistics.median(xs) if xs else float("nan")
print("median of", len(rows), "runs:")
print("  process start to DOMContentLoaded: %.0f ms" % med([r["domContentLoadedMs"] for r in rows]))
print("  navigation start to DOMContentLoaded (the page alone): %.1f ms" % med([r["pageDomContentLoadedMs"] for r in rows if "pageDomContentLoadedMs" in r]))
print("  process start to first service answer: %.0f ms" % med([r["firstAnswerMs"] for r in rows]))
# A mark the page did not get in time (-1) leaves that run out of that figure.
after = lambda k: med([r["afterDomContentLoadedMs"][k] for r in rows if r["afterDomContentLoadedMs"][k] >= 0])
print("  DOMContentLoaded to the first rate call of the page: %.1f ms" % after("firstCall"))
print("  DOMContentLoaded to that call at the service: %.1f ms" % after("callAtService"))
print("  DOMContentLoaded to the request line at the bank: %.1f ms" % after("bankRequest"))
print("  DOMContentLoaded to the first rate shown: %.1f ms" % after("rateShown"))
print("  first rate call to the request line at the bank: %.1f ms" % med([r["afterDomContentLoadedMs"]["bankRequest"] - r["afterDomContentLoadedMs"]["firstCall"] for r in rows if min(r["afterDomContentLoadedMs"].values()) >= 0]))
for k in ("program", "webProcess", "networkProcess", "other"):
    print("  PSS %s: %.1f MiB" % (k, med([r["pssMiB"][k] for r in rows])))
charts = [r["chartMs"] for r in rows if r.get("chartMs", -1) >= 0]
if charts:
    print("  click to the chart of a year drawn: %.1f ms (%d runs drew it)" % (med(charts), len(charts)))
    print("  click to the frame after it (the chart painted): %.1f ms" % med([r["chartPaintedMs"] for r in rows if r.get("chartMs", -1) >= 0]))
    drew = [r for r in rows if r.get("chartMs", -1) >= 0]
    print("  of which the click to the call at the service: %.1f ms, the service: %.1f ms" % (med([r["chartServiceMs"][0] for r in drew]), med([r["chartServiceMs"][1] for r in drew])))
reloaded = [r["reloadDomContentLoadedMs"] for r in rows if r.get("reloadDomContentLoadedMs", -1) >= 0]
if reloaded:
    print("  the page loaded again, navigation start to DOMContentLoaded (the mean of the middle half of 40 in each run): %.2f ms; runs: %s" % (med(reloaded), " ".join("%.1f" % x for x in reloaded)))
print("  bridge round trip: mean %.3f ms, median %.0f ms, p99 %.0f ms (page clock: 1 ms steps)" % (med([r["bridgeMs"]["mean"] for r in rows]), med([r["bridgeMs"]["median"] for r in rows]), med([r["bridgeMs"]["p99"] for r in rows])))
PY
  rm -f /tmp/window_bench.$$.jsonl'
