#!/usr/bin/env bash
# usage: scripts/qemu-i386-tests.sh [--help]
#
# Runs the tests whose code exists only on 32-bit x86 Windows (the call into
# a host's __stdcall notification function, with an exception thrown through
# it, and slot 7's __thiscall destructor) on a machine that cannot start
# 32-bit programs: 32-bit Wine then runs through qemu-user-static, with a
# binfmt_misc entry for i386 ELF programs that this script registers for the
# run and removes afterwards. Builds the mingw preset's qvnt_i386_only_test
# (all of those tests in one program, as every program start under emulation
# costs minutes), makes a small Wine prefix in build/qemu-i386 (kept for the
# next run), starts the program once, and prints the time each step took.
# Where 32-bit programs start without help, the program runs as it is.
# Installs qemu-user-static with apt-get and registers the entry, so run it as
# root. scripts/test-all.sh runs it with --qemu-32bit or QVNT_QEMU_I386=1.
#
# Environment: QVNT_QEMU_I386_TIMEOUT, the seconds each emulated step may take
# (default 900).
#
# Ends with "i386: N passed, N failed", or "i386: skipped (REASON)" where the
# kernel refuses the binfmt_misc entry (a container without the right to
# mount or register it). A program that ends badly without reporting a
# failed test (emulated Wine has been seen to crash at random) runs once
# more. Exit codes: 0 every test passed or the run was skipped, 1 not (or
# the emulation could not be set up), 2 a command line it did not
# understand.
set -uo pipefail
source "$(dirname "$0")/script_help.sh"
if (( $# )); then
  echo "scripts/qemu-i386-tests.sh: unknown argument $1; --help says what it does" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
root=$PWD
work=$root/build/qemu-i386
mkdir -p "$work"
limit=${QVNT_QEMU_I386_TIMEOUT:-900}
step_times=()
timed() {  # timed NAME COMMAND...: runs a step and keeps how long it took
  local name=$1 start=$SECONDS rc
  shift
  "$@"
  rc=$?
  step_times+=("$(printf '%-34s %5d s' "$name" $((SECONDS - start)))")
  return $rc
}
finish() {  # finish PASSED FAILED: the summary, and the exit code
  echo "Time per step (32-bit x86 tests):"
  printf '  %s\n' "${step_times[@]}"
  echo "i386: $1 passed, $2 failed"
  (( $2 == 0 ))
  exit $?
}

scripts/install-deps.sh --qemu-i386 || finish 0 1

# The build: the 32-bit Windows DLL's preset, this one program only.
build() {
  cmake --preset mingw >"$work/configure.log" 2>&1 &&
    cmake --build --preset mingw --target qvnt_i386_only_test >"$work/build.log" 2>&1
}
if ! timed build build; then
  tail -n 60 "$work/configure.log" "$work/build.log"
  finish 0 1
fi
program=$root/build/mingw/bin/qvnt_i386_only_test.exe

# The binfmt_misc entry: i386 ELF executables and shared objects (the Wine
# loader and its preloader) go to qemu-i386-static, which the kernel opens
# now (flag F), so the entry works in every mount namespace. While it exists
# every 32-bit program on the machine runs through qemu: run nothing else
# that starts one meanwhile.
binfmt=/proc/sys/fs/binfmt_misc
entry=qvnt-i386
mounted_here=
cleanup() {
  [[ -e $binfmt/$entry ]] && echo -1 >"$binfmt/$entry"
  [[ -n $mounted_here ]] && umount "$binfmt"
  if [[ -n ${WINEPREFIX:-} ]]; then wineserver -k >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "32-bit programs start here: no emulation needed"
else
  if [[ ! -e $binfmt/register ]]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" && mounted_here=1
  fi
  if [[ ! -w $binfmt/register ]]; then
    echo "i386: skipped (binfmt_misc cannot be mounted or written here)"
    exit 0
  fi
  if [[ -e $binfmt/$entry ]]; then echo -1 >"$binfmt/$entry"; fi
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  if ! printf '%s' ":$entry:M::$magic:$mask:/usr/bin/qemu-i386-static:F" >"$binfmt/register" ||
     ! check=$(/usr/lib/wine/wine --version 2>&1); then
    echo "32-bit Wine cannot start through qemu-i386-static here (${check:-no binfmt_misc entry})" >&2
    finish 0 1
  fi
  echo "32-bit Wine runs through qemu-i386-static: $check"
fi

# The Wine prefix: a 64-bit one, made by native 64-bit Wine (only the setup
# of its 32-bit system directory runs under emulation). 32-bit programs run in
# it as on 64-bit Windows, with the prefix's services native; a 32-bit prefix
# made under emulation took 25 minutes and every program start in it about 9.
# Mono and Gecko are not installed, nor menus made.
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
make_prefix() {
  local made=$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll
  [[ -f $made ]] && return 0
  rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX"
  nice -n 10 timeout "$limit" /usr/lib/wine/wine64 wineboot --init >"$work/prefix.log" 2>&1 &&
    timeout "$limit" wineserver -w && [[ -f $made ]]
}
if ! timed "prefix (64-bit Wine)" make_prefix; then
  tail -n 30 "$work/prefix.log"
  rm -rf "$WINEPREFIX"
  finish 0 1
fi

# One program start for every test: HostCall (the call into the host, an
# exception thrown through it) and DestructorSlot (slot 7). Left out: the
# test skipped on this target (gtest reports a skip through
# OutputDebugString, and that exception's dispatch under qemu-user kills the
# process), and the slot 7 test on a connected client: its threads crashed
# under qemu-user in most runs (Wine's "unexpected trap -1": qemu leaves the
# trap number out of the signal context), whatever the test checks.
filter='HostCall*:*/HostCall*:DestructorSlot*-*Elsewhere*:*Connected*'
run_tests() {
  wineserver -p >/dev/null 2>&1 || true
  # Into a file, not a pipe: processes the program's Wine leaves behind
  # would hold a pipe open.
  nice -n 10 timeout "$limit" /usr/lib/wine/wine "$program" --gtest_filter="$filter" \
    >"$work/test.log" 2>&1
  tests_rc=$?
  cat "$work/test.log"
  wineserver -k >/dev/null 2>&1 || true
}
timed "tests (32-bit Wine under qemu)" run_tests
passed=$(grep -c '^\[       OK \] .* ([0-9]* ms)' "$work/test.log")
failed=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)' "$work/test.log")
if (( tests_rc != 0 && failed == 0 )); then
  echo "qvnt_i386_only_test ended with exit code $tests_rc after $passed passed tests; once more"
  timed "tests again (32-bit Wine under qemu)" run_tests
  passed=$(grep -c '^\[       OK \] .* ([0-9]* ms)' "$work/test.log")
  failed=$(grep -c '^\[  FAILED  \] .* ([0-9]* ms)' "$work/test.log")
fi
if (( tests_rc != 0 && failed == 0 )); then
  # The program ended early or badly without reporting a failure.
  echo "qvnt_i386_only_test ended with exit code $tests_rc after $passed passed tests"
  failed=1
fi
if (( passed + failed == 0 )); then failed=1; fi
finish "$passed" "$failed"
