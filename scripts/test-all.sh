#!/usr/bin/env bash
# usage: scripts/test-all.sh [--qemu-32bit] [--help]
#
# Builds and runs every test suite: the native build, AddressSanitizer with
# UndefinedBehaviorSanitizer (g++ and clang), ThreadSanitizer (threaded
# suites), the 32-bit Windows DLL under Wine (or, where 32-bit programs cannot
# start, the 64-bit one under 64-bit Wine), the library built as a subproject
# by Debian's default MinGW-w64 compiler (win32 thread model), the packages
# with lintian (scripts/package.sh), and a short run of every fuzzer. Takes
# 35 minutes or more; installs what it needs with apt-get, so run it as root.
# Ends with "N passed, N failed" and the time each stage took.
#
# Where 32-bit programs cannot start, CI (CI=true), --qemu-32bit or
# QVNT_QEMU_I386=1 adds the tests that only 32-bit x86 can run, under 32-bit
# Wine through qemu-user-static (scripts/qemu-i386-tests.sh; 4 to 17 minutes
# more on a loaded 2-core machine, most of it making the Wine prefix once).
# Where the kernel refuses the binfmt_misc entry it needs, they count as
# skipped.
#
# Environment: QVNT_FUZZ_SECONDS, how long each fuzzer runs (default 60);
# QVNT_QEMU_I386=1, as --qemu-32bit; CI=true, the same (.ci/run sets it).
#
# Exit codes: 0 every test passed, 1 not, 2 a command line it did not
# understand.
set -uo pipefail
source "$(dirname "$0")/script_help.sh"
qemu_32bit=0
[[ ${QVNT_QEMU_I386:-} == 1 || ${CI:-} == true ]] && qemu_32bit=1
for arg; do
  case $arg in
    --qemu-32bit) qemu_32bit=1 ;;
    *)
      echo "scripts/test-all.sh: unknown argument $arg; scripts/test-all.sh --help says what it does" >&2
      exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
root=$PWD

logs=$root/build/test-logs
mkdir -p "$logs"
status=0
passed=0
failed=0
stage_times=()

timed() {  # runs a stage and keeps how long it took: timed NAME COMMAND...
  local name=$1 start=$SECONDS
  shift
  "$@"
  stage_times+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}

timed install-deps scripts/install-deps.sh --windows || exit 1

count() {  # adds the totals of one ctest log
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [[ -z "$line" ]]; then
    failed=$((failed + 1))
    return
  fi
  local bad total
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

run_preset() {  # configure, build and test one preset: run_preset NAME [WRAPPER...]
  local preset=$1
  shift
  echo "=== $preset ==="
  if ! cmake --preset "$preset" >"$logs/$preset-configure.log" 2>&1; then
    cat "$logs/$preset-configure.log"; status=1; failed=$((failed + 1)); return
  fi
  if ! cmake --build --preset "$preset" >"$logs/$preset-build.log" 2>&1; then
    tail -n 60 "$logs/$preset-build.log"; status=1; failed=$((failed + 1)); return
  fi
  "$@" ctest --preset "$preset" -j2 2>&1 | tee "$logs/$preset-test.log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  count "$logs/$preset-test.log"
}

timed default run_preset default

# The benchmarks are built, not run (scripts/bench.sh runs them).
build_benchmarks() {
  echo "=== bench (build only) ==="
  if cmake --preset bench >"$logs/bench-configure.log" 2>&1 &&
     cmake --build --preset bench --target qvnt_bench qvnt_server_bench \
       >"$logs/bench-build.log" 2>&1; then
    echo "the benchmarks build"
  else
    tail -n 60 "$logs/bench-configure.log" "$logs/bench-build.log"
    status=1
    failed=$((failed + 1))
  fi
}
timed bench-build build_benchmarks
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 timed asan run_preset asan
# The same suites built with clang, whose UndefinedBehaviorSanitizer also
# checks the type of every call through a function pointer.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 timed asan-clang run_preset asan-clang
# ThreadSanitizer cannot map its shadow memory under every address layout the
# kernel may pick; its runs use the fixed layout.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 timed tsan run_preset tsan setarch "$(uname -m)" -R

# The Windows build's tests run under 32-bit Wine in a prefix of their own;
# a running wineserver saves every test program the server's start-up. Wine
# has been seen, rarely and only under load, not to end a test program that
# had passed and returned from main; the mingw test presets therefore run a
# failed program once more and give each run 300 s.
export WINEDEBUG=-all
run_under_wine() {  # run_under_wine PRESET WINEARCH LOADER: a prefix of the build's own
  local preset=$1 arch=$2 loader=$3
  export WINEPREFIX=$root/build/$preset/wineprefix WINEARCH=$arch
  mkdir -p "$WINEPREFIX"
  wineserver -p >/dev/null 2>&1 || true
  "$loader" wineboot -i >/dev/null 2>&1 || true
  run_preset "$preset"
  wineserver -k >/dev/null 2>&1 || true
  unset WINEPREFIX WINEARCH
}

# Some machines cannot start 32-bit programs at all (a kernel without 32-bit
# support answers "Exec format error"), and 32-bit Wine is one. There the
# 32-bit DLL and its tests are still built, with -Werror, and counted as
# skipped, not as passed; the same tests then run on the 64-bit Windows build
# under 64-bit Wine, which runs every Windows code path but the 32-bit-only
# ones (the __stdcall thunk and slot 7's __thiscall).
if wine_check=$(wine --version 2>&1); then
  timed mingw run_under_wine mingw win32 wine
  windows_runs="mingw (32-bit Wine)"
else
  wine_skipped="the 32-bit Windows tests did not run: 32-bit Wine cannot start here ($wine_check)"
  build_mingw_only() {
    echo "=== mingw (build only) ==="
    if cmake --preset mingw >"$logs/mingw-configure.log" 2>&1 &&
       cmake --build --preset mingw >"$logs/mingw-build.log" 2>&1; then
      echo "the 32-bit Windows build is made; $wine_skipped"
      skipped=$(ctest --preset mingw -N 2>/dev/null | sed -n 's/^Total Tests: //p')
    else
      tail -n 60 "$logs/mingw-configure.log" "$logs/mingw-build.log"
      status=1
      failed=$((failed + 1))
    fi
  }
  timed mingw-build-only build_mingw_only
  if wine64_check=$(/usr/lib/wine/wine64 --version 2>&1); then
    timed mingw64 run_under_wine mingw64 win64 /usr/lib/wine/wine64
    windows_runs="mingw (built), mingw64 (64-bit Wine)"
  else
    wine_skipped="$wine_skipped; nor can 64-bit Wine ($wine64_check)"
    windows_runs="mingw (built)"
  fi
  # The tests of those two paths, in one program under 32-bit Wine through
  # qemu-user-static; slow, so only on request.
  run_qemu_i386() {
    echo "=== qemu-i386 (32-bit-only tests, 32-bit Wine under qemu-user-static) ==="
    # Into a file, not a pipe, which a Wine process left behind would hold.
    scripts/qemu-i386-tests.sh >"$logs/qemu-i386.log" 2>&1 || status=1
    cat "$logs/qemu-i386.log"
    local line
    if grep -q '^i386: skipped' "$logs/qemu-i386.log"; then
      qemu_skipped=$(sed -n 's/^i386: skipped (\(.*\))$/\1/p' "$logs/qemu-i386.log" | tail -n 1)
      return
    fi
    line=$(grep -E '^i386: [0-9]+ passed, [0-9]+ failed$' "$logs/qemu-i386.log" | tail -n 1)
    if [[ -z "$line" ]]; then
      failed=$((failed + 1))
      return
    fi
    passed=$((passed + $(cut -d' ' -f2 <<<"$line")))
    failed=$((failed + $(cut -d' ' -f4 <<<"$line")))
  }
  if (( qemu_32bit )); then
    qemu_skipped=
    timed qemu-i386 run_qemu_i386
    if [[ -n $qemu_skipped ]]; then
      wine_skipped="$wine_skipped; nor could the tests of the __stdcall call and slot 7 run under qemu-i386 ($qemu_skipped)"
    else
      windows_runs="$windows_runs, the 32-bit-only tests (32-bit Wine under qemu)"
      wine_skipped="$wine_skipped; of them, the tests of the __stdcall call and slot 7 ran under qemu-i386"
    fi
  else
    wine_skipped="$wine_skipped; --qemu-32bit runs those of the __stdcall call and slot 7 under qemu-i386"
  fi
fi

# The library as a subproject of a user's project (tests/consumers/project),
# built by Debian's default MinGW-w64 compiler, whose win32 thread model has
# no std::thread or std::mutex: only the -posix compilers build the tests, so
# the library alone is built here, as such a user builds it.
build_with_win32_thread_model() {
  echo "=== mingw-win32-threads (the library as a subproject, build only) ==="
  local dir=$root/build/mingw-win32-threads log=$logs/mingw-win32-threads.log
  local cc=i686-w64-mingw32-gcc cxx=i686-w64-mingw32-g++
  if ! "$cxx" -v 2>&1 | grep -q 'Thread model: win32'; then
    cc=i686-w64-mingw32-gcc-win32 cxx=i686-w64-mingw32-g++-win32
  fi
  rm -rf "$dir"
  if cmake -S tests/consumers/project -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
       -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
       -DQVNT_CONSUMER_MODE=subdirectory -DQVNT_SOURCE_DIR="$root" >"$log" 2>&1 &&
     cmake --build "$dir" >>"$log" 2>&1; then
    echo "the library builds with $cxx ($("$cxx" -v 2>&1 | grep 'Thread model'))"
    passed=$((passed + 1))
  else
    tail -n 60 "$log"
    status=1
    failed=$((failed + 1))
  fi
}
timed mingw-win32-threads build_with_win32_thread_model

# The packages users download, checked by scripts/package.sh (lintian
# included); one test.
run_packaging() {
  echo "=== packages ==="
  scripts/package.sh 2>&1 | tee "$logs/package.log"
  if [[ ${PIPESTATUS[0]} -eq 0 ]]; then
    passed=$((passed + 1))
  else
    status=1
    failed=$((failed + 1))
  fi
}
timed packages run_packaging

# The fuzzers (clang with libFuzzer): each replays its corpus of seeds and
# past findings, then runs for QVNT_FUZZ_SECONDS (60 by default); each counts
# as one test, failed on any finding.
run_fuzzers() {
  echo "=== fuzz ==="
  scripts/fuzz.sh "${QVNT_FUZZ_SECONDS:-60}" 2>&1 | tee "$logs/fuzz.log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$logs/fuzz.log" | tail -n 1)
  if [[ -z "$line" ]]; then
    failed=$((failed + 1))
    return
  fi
  passed=$((passed + $(cut -d' ' -f1 <<<"$line")))
  failed=$((failed + $(cut -d' ' -f3 <<<"$line")))
}
timed fuzz run_fuzzers

# The soak's and the leak check's figures, from the native run's test log.
figures=$root/build/default/Testing/Temporary/LastTest.log
if [[ -f $figures ]]; then
  echo
  echo "System test figures (native build):"
  grep -E '^(host [0-9]:|host: report|with(out)? log.ini:|junk datagrams sent)' "$figures" | sed 's/^/  /'
fi

echo
echo "Time per stage:"
printf '  %s\n' "${stage_times[@]}"
printf '  %-28s %5d s\n' total "$SECONDS"
echo "All builds: default, asan, asan-clang, tsan, $windows_runs, mingw-win32-threads;"
echo "packages; fuzzers"
[[ -n "${wine_skipped:-}" ]] && echo "NOTE: $wine_skipped"
if [[ -n "${skipped:-}" ]]; then
  echo "$passed passed, $failed failed, $skipped skipped"
else
  echo "$passed passed, $failed failed"
fi
exit $status
