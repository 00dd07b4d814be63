#!/usr/bin/env bash
# The main job: builds the library, starts the local echo server on
# 127.0.0.1, and runs the example host against it. The host connects, sends
# voice frames, receives them back through its notification function, and
# prints what happened.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target QVNetTrans qvnt_echo_server example_host >/dev/null

bin=build/default/bin
out=$(mktemp)
"$bin/qvnt_echo_server" --port 0 --duration 60 >"$out" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q 'listening on' "$out" && break
  sleep 0.1
done
port=$(sed -nE 's/.*listening on 127\.0\.0\.1:([0-9]+).*/\1/p' "$out" | head -n 1)
[[ -n "$port" ]] || { echo "the echo server did not start"; cat "$out"; exit 1; }
echo "echo server listening on 127.0.0.1:$port"
"$bin/example_host" --server 127.0.0.1 --port "$port" --frames 50
result=$?
kill -INT $server 2>/dev/null || true
wait $server 2>/dev/null || true
echo "--- echo server ---"
cat "$out"
exit $result
