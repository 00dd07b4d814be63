#!/usr/bin/env bash
# Builds the packages a user downloads into build/packages/:
#   QVNetTrans-VERSION-Linux-ARCH.tar.gz       library, header, CMake and pkg-config files
#   libqvnettrans1_VERSION_ARCH.deb            the shared library
#   libqvnettrans-dev_VERSION_ARCH.deb         header, development link, CMake and pkg-config files
#   QVNetTrans-VERSION-win32-sdk.zip           the Windows SDK: stripped release DLL, both
#                                              import libraries, header, .def, README
# The Linux packages come from the `release` preset, the SDK from
# `mingw-release`; both build the library alone.
#   scripts/package.sh            both
#   scripts/package.sh --linux    only the Linux packages
#   scripts/package.sh --windows  only the Windows SDK
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
what=${1:-all}
case $what in
  all | --linux | --windows) ;;
  *) echo "usage: scripts/package.sh [--linux|--windows]" >&2; exit 2 ;;
esac
if [[ $what == --linux ]]; then scripts/install-deps.sh; else scripts/install-deps.sh --windows; fi

out=$root/build/packages
mkdir -p "$out"
logs=$root/build/package-logs
mkdir -p "$logs"

package() {  # package PRESET
  local preset=$1
  echo "=== $preset ==="
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" &&
         (cd "build/$preset" && cpack -B "$out"); } >"$logs/$preset.log" 2>&1; then
    tail -n 60 "$logs/$preset.log"
    echo "packaging $preset failed"
    exit 1
  fi
}

[[ $what == --windows ]] || package release
[[ $what == --linux ]] || package mingw-release
rm -rf "$out/_CPack_Packages"
echo
echo "packages in build/packages/:"
(cd "$out" && ls -l -- *.tar.gz *.deb *.zip 2>/dev/null | awk '{printf "  %-48s %9d bytes\n", $9, $5}')
