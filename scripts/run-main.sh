#!/usr/bin/env bash
# usage: scripts/run-main.sh [DEMO-OPTION]... [--help]
#
# The main job: builds the library, every tool (the reference server, the
# demo, qvnt_log, ...) and the example hosts, then runs the demo (tools/qvnt_demo/demo_run.h): the reference server in relay
# mode over a simulated network that loses 5% of the datagrams and reorders
# 2% (seed 7), voice_receiver, and voice_sender streaming a generated
# 10-second tune through it as voice frames. A progress bar runs while it
# streams; a table at the end says what was lost, recovered and handed over
# late, and whether the received file equals the sent one.
#
# Arguments go to the demo (build/default/bin/qvnt_demo --help lists them),
# e.g. a quick run:
#   scripts/run-main.sh --seconds 2 --interval-ms 5
# QVNT_BUILD_DIR builds elsewhere than the default preset's build/default.
# Run as root on a fresh machine: it installs what it needs with apt-get
# (scripts/install-deps.sh). --help prints this text and does nothing else.
set -euo pipefail
source "$(dirname "$0")/script_help.sh"
cd "$(dirname "$0")/.."
scripts/install-deps.sh

build=${QVNT_BUILD_DIR:-build/default}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "building the library, the tools and the example hosts in $build ..."
if [[ -n "${QVNT_BUILD_DIR:-}" ]]; then
  configure=(cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
else
  configure=(cmake --preset default)
fi
# qvnt_tools: every program under tools/ (the server, the demo, qvnt_log, ...).
if ! { "${configure[@]}" && cmake --build "$build" --target QVNetTrans qvnt_tools \
       voice_sender voice_receiver example_host; } >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "the build failed"
  exit 1
fi

echo
if "$build/bin/qvnt_demo" --folder "$build/demo" "$@"; then
  result=0
else
  result=$?
fi
exit $result
