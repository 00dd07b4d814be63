#!/usr/bin/env bash
# usage: scripts/fuzz.sh [SECONDS] [--help]
#
# Builds the fuzzers (CMake preset `fuzz`, clang with libFuzzer, ASan and
# UBSan) and runs each for SECONDS (default 60). Each starts from its seed
# corpus in fuzz/corpus/NAME (replayed first, so every past finding is a
# regression test) plus what earlier runs found in build/fuzz/corpus/NAME.
# A crash, a sanitizer report or a failed check is a finding: the input is
# kept in build/fuzz/findings/ and the run fails. Copy a finding into
# fuzz/corpus/NAME once it is fixed.
# Ends with "N passed, N failed" (one per fuzzer).
#
# Exit codes: 0 no finding, 1 a finding or a failed build, 2 a command line it
# did not understand.
set -uo pipefail
source "$(dirname "$0")/script_help.sh"
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
if [[ ! $seconds =~ ^[0-9]+$ ]] || (( $# > 1 )); then
  echo "scripts/fuzz.sh: expected at most one SECONDS, a whole number; scripts/fuzz.sh --help says more" >&2
  exit 2
fi
scripts/install-deps.sh || exit 1

logs=$root/build/test-logs
mkdir -p "$logs"
if ! cmake --preset fuzz >"$logs/fuzz-configure.log" 2>&1 ||
  ! cmake --build --preset fuzz >"$logs/fuzz-build.log" 2>&1; then
  tail -n 60 "$logs/fuzz-build.log" 2>/dev/null || cat "$logs/fuzz-configure.log"
  echo "0 passed, 1 failed"
  exit 1
fi

# Longer inputs only where the format has long lines.
declare -A max_len=([log_ini_fuzzer]=65536 [log_reader_fuzzer]=65536)

passed=0
failed=0
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  binary=build/fuzz/bin/$name
  [[ -x $binary ]] || { echo "$name: not built"; failed=$((failed + 1)); continue; }
  work=build/fuzz/corpus/$name
  findings=build/fuzz/findings/$name
  mkdir -p "$work" "$findings"
  log=$logs/fuzz-$name.log
  args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/"
    -rss_limit_mb=4096)
  [[ -n ${max_len[$name]:-} ]] && args+=(-max_len="${max_len[$name]}")
  [[ -f fuzz/$name.dict ]] && args+=(-dict="fuzz/$name.dict")
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$binary" "${args[@]}" "$work" "$corpus" >"$log" 2>&1
  rc=$?
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  if [[ $rc -eq 0 ]]; then
    passed=$((passed + 1))
    printf '%-24s ok       %10s runs in %ss  %s\n' "$name" "${runs:-?}" "$seconds" "$cov"
  else
    failed=$((failed + 1))
    printf '%-24s FINDING  %10s runs; see %s\n' "$name" "${runs:-?}" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|[a-z .]+: )' "$log" | head -n 5
    ls "$findings"
  fi
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
