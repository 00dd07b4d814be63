#!/bin/sh
# Runs one Windows test program under Wine with a prefix private to the build
# tree: 32-bit Wine by default, 64-bit Wine with --win64 first (the 64-bit
# Windows build). scripts/test-all.sh starts the wineserver before ctest so
# that each program does not pay for a fresh server.
if [ "$1" = "--win64" ]; then
  shift
  : "${WINEPREFIX:=${HOME:-/tmp}/.qvnt-wine64}"
  export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
  exec /usr/lib/wine/wine64 "$@"
fi
: "${WINEPREFIX:=${HOME:-/tmp}/.qvnt-wine32}"
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=-all
exec wine "$@"
