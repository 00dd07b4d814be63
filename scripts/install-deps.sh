#!/usr/bin/env bash
# usage: scripts/install-deps.sh [--windows | --qemu-i386] [--help]
#
# Installs what building and testing need, from Debian's packages (as root,
# with apt-get). Installs nothing that is already there, so a second run
# costs a few seconds.
#   scripts/install-deps.sh            native build only
#   scripts/install-deps.sh --windows  also the MinGW cross compilers and Wine
#   scripts/install-deps.sh --qemu-i386  --windows and qemu-user-static, which
#                                      runs 32-bit Wine where 32-bit programs
#                                      cannot start (scripts/qemu-i386-tests.sh)
#   scripts/install-deps.sh --help     this text; installs nothing
set -euo pipefail
source "$(dirname "$0")/script_help.sh"
case "${1:-}" in
  ""|--windows|--qemu-i386) ;;
  *) echo "scripts/install-deps.sh: unknown option $1; scripts/install-deps.sh --help lists the options" >&2
     exit 2 ;;
esac

packages=(cmake ninja-build g++ make googletest libgtest-dev libbenchmark-dev libspdlog-dev libssl-dev pkg-config)
# clang 14 and its runtimes: the asan-clang sanitizer build and the fuzzers.
packages+=(clang-14 libclang-rt-14-dev)
# tshark: the Wireshark dissector's test.
packages+=(tshark)
# The Debian packages (scripts/package.sh): dpkg-buildpackage with debhelper,
# and lintian to check them.
packages+=(debhelper lintian)
if [[ "${1:-}" == "--windows" || "${1:-}" == "--qemu-i386" ]]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
  fi
  packages+=(g++-mingw-w64-i686 wine wine32:i386)
  # The 64-bit Windows build under 64-bit Wine: where 32-bit programs cannot
  # start, its tests run the Windows code in place of the 32-bit build's.
  packages+=(g++-mingw-w64-x86-64-posix wine64)
  # The MSVC-ABI consumer test and QVNetTrans.lib: clang, lld-link, llvm-dlltool.
  packages+=(clang-14 lld-14 llvm-14)
fi
if [[ "${1:-}" == "--qemu-i386" ]]; then
  packages+=(qemu-user-static)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if (( ${#missing[@]} )) || [[ -n "${need_update:-}" ]]; then
  export DEBIAN_FRONTEND=noninteractive
  # tshark's package would ask whether non-root users may capture: they may not.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | debconf-set-selections
  apt-get update -qq
  if (( ${#missing[@]} )); then
    echo "installing: ${missing[*]}"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi
