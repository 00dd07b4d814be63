#!/bin/sh
# Runs one Windows test program under 32-bit Wine with a prefix private to the
# build tree. scripts/test-all.sh starts the wineserver before ctest so that
# each program does not pay for a fresh server.
: "${WINEPREFIX:=${HOME:-/tmp}/.qvnt-wine32}"
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=-all
exec wine "$@"
