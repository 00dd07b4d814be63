#!/usr/bin/env bash
# usage: scripts/bench.sh [BENCHMARK-OPTION]... [--help]
#        scripts/bench.sh recovery [RECOVERY-OPTION]...
#        scripts/bench.sh voice [VOICE-OPTION]...
#
# Builds the bench preset (Release, with Google Benchmark and spdlog) and runs
# the logger against spdlog's asynchronous logger in one program, the
# benchmarks randomly interleaved and repeated; prints a table of medians with
# the ratios to spdlog. Arguments go to the benchmark program, e.g.
#   scripts/bench.sh --benchmark_repetitions=10
# The whole JSON report is left in build/bench/logger_bench.json.
#
#   scripts/bench.sh recovery [--frames N] [--interval-us N] ...
# instead runs the recovery benchmark (scripts/bench-recovery.py) on the
# default build: frames streamed both ways through qvnt_server --mode relay
# at 5, 10, 20 and 30% loss with 1 and with 4 resend attempts.
#
#   scripts/bench.sh voice [--delays 0,25,50] [--losses 5,10]
#                          [--bursts ind,1,2,4,8] [--configs defaults,options]
#                          [--frames N] [--parallel N] [--out DIR] ...
# instead runs the voice benchmark (scripts/bench-voice.py; `voice --help`
# lists its options) on the default build: a frame every 20 ms both ways
# through qvnt_server --mode relay with delay, jitter and independent or
# bursty loss, with the client's defaults and with the voice options; prints
# the frames not playable by the clean median + 40/80/120 ms, the request and
# data datagrams and the duplicates per frame, and plots the frames not
# playable against the playout margin (installs python3-matplotlib when
# absent). About 7 minutes with the defaults.
#
# Exit codes: 0 the benchmarks ran, 1 the build or a benchmark failed.
set -euo pipefail
source "$(dirname "$0")/script_help.sh"
cd "$(dirname "$0")/.."
if [ "${1:-}" = recovery ]; then
  shift
  cmake --preset default >/dev/null
  cmake --build --preset default --target qvnt_server stream_host >/dev/null
  exec python3 scripts/bench-recovery.py "$@"
fi
if [ "${1:-}" = voice ]; then
  shift
  # The plot needs matplotlib; Debian's package serves the system's python3,
  # which may not be the first python3 on the PATH.
  python=python3
  if ! python3 -c 'import matplotlib' 2>/dev/null; then
    if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
      export DEBIAN_FRONTEND=noninteractive
      { apt-get update -qq && apt-get install -y -qq --no-install-recommends python3-matplotlib; } \
        >/dev/null 2>&1 || echo "could not install python3-matplotlib: no plot"
    fi
    if /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then python=/usr/bin/python3; fi
  fi
  cmake --preset default >/dev/null
  cmake --build --preset default --target qvnt_server stream_host >/dev/null
  exec "$python" scripts/bench-voice.py "$@"
fi
scripts/install-deps.sh
if ! command -v python3 >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends python3 >/dev/null
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset bench && cmake --build --preset bench --target qvnt_bench; } >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "the build failed"
  exit 1
fi

json=build/bench/logger_bench.json
echo "running the logger benchmarks (a few minutes) ..."
build/bench/bin/qvnt_bench \
  --benchmark_filter='LogCall|RecordsToFile|WriteLogWhileOff' \
  --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >/dev/null

python3 - "$json" <<'PY'
import json, sys

runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {}
for run in runs:
    if run.get("aggregate_name") == "median":
        median[run["run_name"]] = run

def get(name, key):
    run = median.get(name)
    if run is None:
        return None
    return run[key] if key in run else run.get("counters", {}).get(key)

def fmt(value, digits):
    return "-" if value is None else f"{value:,.{digits}f}"

rows = []
def row(what, ours, spdlog, digits, target, better_low):
    ratio = None if ours is None or not spdlog else ours / spdlog
    met = ""
    if ratio is not None and target is not None:
        met = "yes" if (ratio <= target if better_low else ratio >= target) else "NO"
    rows.append((what, fmt(ours, digits), fmt(spdlog, digits),
                 "-" if ratio is None else f"{ratio:.2f}x",
                 "" if target is None else ("<= " if better_low else ">= ") + f"{target:.1f}x", met))

for threads in (1, 4):
    row(f"log call, CPU ns per call, {threads} thread(s)",
        get(f"LogCall/ours/iterations:200/threads:{threads}", "cpu_ns_per_call"),
        get(f"LogCall/spdlog/iterations:200/threads:{threads}", "cpu_ns_per_call"), 1, 1.0, True)
for threads in (1, 4):
    row(f"allocations per log call, {threads} thread(s)",
        get(f"LogCall/ours/iterations:200/threads:{threads}", "allocs_per_call"),
        get(f"LogCall/spdlog/iterations:200/threads:{threads}", "allocs_per_call"), 2, None, True)
for producers in (1, 4):
    ours = f"RecordsToFile/ours/{producers}/iterations:1/manual_time"
    theirs = f"RecordsToFile/spdlog/{producers}/iterations:1/manual_time"
    row(f"records/s into the file, {producers} producer(s)",
        get(ours, "records_per_s"), get(theirs, "records_per_s"), 0, 1.0, False)
    row(f"  of 200 000 offered: dropped", get(ours, "dropped"), get(theirs, "dropped"), 0, None, True)
row("peak heap MB, 200 000 records offered (1 producer)",
    get("RecordsToFile/ours/1/iterations:1/manual_time", "peak_MB"),
    get("RecordsToFile/spdlog/1/iterations:1/manual_time", "peak_MB"), 2, 3.0, True)
off = get("BM_WriteLogWhileOff", "cpu_time")

headers = ("", "QVNetTrans", "spdlog", "ratio", "target", "met")
widths = [max(len(str(r[i])) for r in rows + [headers]) for i in range(len(headers))]
line = lambda r: "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w) for i, (c, w) in enumerate(zip(r, widths)))
print(line(headers))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))
print()
print(f"log call with logging off: {fmt(off, 2)} ns (target <= 1 ns)")
print("medians of", max(int(r.get("repetitions", 1)) for r in median.values()) if median else 0,
      "randomly interleaved repetitions; spdlog blocks its producers when its queue is full,")
print("QVNetTrans drops (and counts) what does not fit its queue.")
PY
