#!/usr/bin/env bash
# usage: scripts/package.sh [--linux | --windows] [--help]
#
# Builds the packages a user downloads into build/packages/ and checks them:
#   QVNetTrans-VERSION-Linux-ARCH.tar.gz       the install tree of the `release` preset:
#                                              library, header, CMake and pkg-config files,
#                                              qvnt_server, qvnt_log and qvnt_check with man
#                                              pages, licence
#   libqvnettrans1_VERSION-1_ARCH.deb          the shared library
#   libqvnettrans-dev_VERSION-1_ARCH.deb       header, development link, CMake and pkg-config
#                                              files
#   qvnettrans-tools_VERSION-1_ARCH.deb        qvnt_server, qvnt_log and qvnt_check with man
#                                              pages
#   QVNetTrans-VERSION-win32-sdk.zip           the 32-bit Windows SDK (`mingw-release` preset):
#                                              stripped release DLL, both import libraries,
#                                              header, .def, README, licence
#   QVNetTrans-VERSION-win64-sdk.zip           the 64-bit Windows SDK (`mingw64-release`),
#                                              the same layout
#
# The 64-bit SDK is checked as its users build with it: a MinGW host linked
# against libQVNetTrans.dll.a, a CMake host that finds the package through
# QVNetTrans_DIR under a toolchain file that finds packages only in its root,
# and an MSVC-style host (clang, lld-link, QVNetTrans.lib), each run under
# 64-bit Wine against qvnt_server. The 32-bit SDK's files are what the `mingw`
# preset's consumer tests build such hosts against, under 32-bit Wine where it
# runs; here its contents and export are checked.
#
# The .deb packages come from debian/ through dpkg-buildpackage, and lintian
# must report no error and no warning on them. QVNT_PACKAGE_CONTACT="Name
# <address>" names another maintainer in them.
#
# Options:
#   --linux    only the Linux packages
#   --windows  only the Windows SDKs
#   --help     this text
#
# Exit codes: 0 every package was made and passed its checks, 1 not, 2 a
# command line it did not understand.
set -euo pipefail
source "$(dirname "$0")/script_help.sh"

what=all
case ${1:-} in
  "") ;;
  --linux | --windows) what=$1 ;;
  *) echo "scripts/package.sh: unknown option $1; scripts/package.sh --help lists the options" >&2
     exit 2 ;;
esac
(( $# <= 1 )) || { echo "scripts/package.sh: one option at most" >&2; exit 2; }

cd "$(dirname "$0")/.."
root=$PWD
if [[ $what == --linux ]]; then scripts/install-deps.sh; else scripts/install-deps.sh --windows; fi

out=$root/build/packages
mkdir -p "$out"
logs=$root/build/package-logs
mkdir -p "$logs"
version=$(sed -n 's/^#define QVNT_VERSION "\(.*\)"/\1/p' client/QVNetTrans.h)
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT

fail() { echo "scripts/package.sh: $*"; exit 1; }

package() {  # package PRESET: its CPack package
  local preset=$1
  echo "=== $preset ==="
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" &&
         (cd "build/$preset" && cpack -B "$out"); } >"$logs/$preset.log" 2>&1; then
    tail -n 60 "$logs/$preset.log"
    fail "packaging $preset failed"
  fi
}

# The .deb packages, built by dpkg-buildpackage in a copy of the source tree
# (it writes beside the tree and into debian/).
debian_packages() {
  echo "=== debian ==="
  local work=$root/build/debian
  local tree=$work/qvnettrans-$version
  rm -rf "$work"
  mkdir -p "$tree"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$tree" -xf -
  if [[ -n "${QVNT_PACKAGE_CONTACT:-}" ]]; then
    sed -i "s|^Maintainer: .*|Maintainer: $QVNT_PACKAGE_CONTACT|" "$tree/debian/control"
    sed -i "s|^ -- .*>  | -- $QVNT_PACKAGE_CONTACT  |" "$tree/debian/changelog"
  fi
  rm -f "$out"/*.deb
  if ! (cd "$tree" && DEB_BUILD_OPTIONS="nocheck noddebs" \
          dpkg-buildpackage -b -us -uc) >"$logs/debian.log" 2>&1; then
    tail -n 60 "$logs/debian.log"
    fail "building the Debian packages failed"
  fi
  mv "$work"/*.deb "$out/"
  rm -rf "$work"
}

# Each .deb: its copyright and Debian changelog, the tools where they belong,
# and nothing lintian objects to.
check_debian_packages() {
  local deb name listing
  for deb in "$out"/*.deb; do
    name=$(dpkg-deb -f "$deb" Package)
    listing=$(dpkg-deb -c "$deb")
    for f in copyright changelog.Debian.gz; do
      grep -q " \./usr/share/doc/$name/$f\$" <<<"$listing" || fail "$name lacks $f"
    done
  done
  local tools=("$out"/qvnettrans-tools_*.deb)
  listing=$(dpkg-deb -c "${tools[0]}")
  for f in usr/bin/qvnt_server usr/bin/qvnt_log usr/bin/qvnt_check usr/share/man/man1/qvnt_server.1.gz \
           usr/share/doc/qvnettrans-tools/protocol.md usr/share/doc/qvnettrans-tools/vectors.json; do
    grep -q " \./$f\$" <<<"$listing" || fail "qvnettrans-tools lacks /$f"
  done
  # The system's prefix, written out, as Debian's own .pc files have it.
  local dev=("$out"/libqvnettrans-dev_*.deb)
  dpkg-deb --fsys-tarfile "${dev[0]}" | tar -xO --wildcards '*/pkgconfig/qvnettrans.pc' |
    grep -qx 'prefix=/usr' || fail "libqvnettrans-dev's qvnettrans.pc does not say prefix=/usr"
  echo "lintian:"
  # (As root, lintian first says that it would rather not run as root.)
  if ! lintian --fail-on error,warning "$out"/*.deb 2> >(grep -v 'root privileges' >&2); then
    fail "lintian found errors or warnings"
  fi
  echo "  no errors, no warnings"
}

if [[ $what != --windows ]]; then
  package release
  tarball=QVNetTrans-$version-Linux-$(uname -m)
  (cd "$check" && tar xzf "$out/$tarball.tar.gz")
  for f in lib/libQVNetTrans.so.$version include/QVNetTrans.h bin/qvnt_server bin/qvnt_log \
           share/man/man1/qvnt_log.1 share/doc/QVNetTrans/LICENSE share/doc/QVNetTrans/protocol.md \
           share/doc/QVNetTrans/vectors.json bin/qvnt_check; do
    [[ -e "$check/$tarball/$f" ]] || fail "the tar.gz lacks $f"
  done
  # The library as built (the package's copy is stripped) holds no test seam.
  scripts/check-no-seams.sh "build/release/bin/libQVNetTrans.so.$version" || fail "test seams in the library"
  debian_packages
  check_debian_packages
fi
# Hosts built against the unpacked 64-bit SDK the way its users build them,
# run under 64-bit Wine against the native qvnt_server:
# check_sdk_consumers DIR TRIPLET BYTES.
check_sdk_consumers() {
  local dir=$1 triplet=$2 bytes=$3 mode
  local emulator="$root/cmake/wine-run.sh --win64" toolchain=$root/cmake/mingw-x86_64.cmake
  /usr/lib/wine/wine64 --version >/dev/null 2>&1 || fail "64-bit Wine cannot start here"
  # An ordinary toolchain file: packages only in its root, so QVNetTrans_DIR.
  local work=$check/consumers-$triplet
  mkdir -p "$work"
  ln -sfn "$dir" "$work/prefix"
  printf 'include(%s)\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n' "$toolchain" \
    >"$work/toolchain.cmake"
  local cc=$triplet-gcc-posix cxx=$triplet-g++-posix
  for mode in mingw_sdk find_package msvc; do
    if ! QVNT_WORK=$work QVNT_SOURCE_DIR=$root QVNT_SERVER=$server QVNT_SERVER_NATIVE=1 \
         QVNT_PACKAGE_DIR=1 QVNT_VERSION=$version QVNT_CC=$cc QVNT_CXX=$cxx QVNT_GENERATOR=Ninja \
         QVNT_TOOLCHAIN=$work/toolchain.cmake QVNT_EMULATOR=$emulator \
         QVNT_OBJDUMP=$triplet-objdump QVNT_POINTER_BYTES=$bytes \
         QVNT_DLLTOOL_LLVM=$(command -v llvm-dlltool-14) \
         bash "$root/tests/consumers/consumer_test.sh" "$mode" >"$logs/sdk-$triplet-$mode.log" 2>&1; then
      tail -n 40 "$logs/sdk-$triplet-$mode.log"
      fail "the $((bytes * 8))-bit SDK's $mode host failed"
    fi
    echo "  the $((bytes * 8))-bit SDK's $mode host ran"
  done
}

if [[ $what != --linux ]]; then
  # The 64-bit SDK's hosts talk to the native reference server.
  server=$root/build/release/bin/qvnt_server
  if ! { cmake --preset release && cmake --build --preset release --target qvnt_server; } \
       >"$logs/release-server.log" 2>&1; then
    tail -n 60 "$logs/release-server.log"
    fail "building qvnt_server failed"
  fi
  for sdk_build in mingw-release:win32:i686-w64-mingw32:4 mingw64-release:win64:x86_64-w64-mingw32:8
  do
    IFS=: read -r preset arch triplet bytes <<<"$sdk_build"
    package "$preset"
    # The SDK holds what its README promises, and its DLL exports one name.
    sdk=QVNetTrans-$version-$arch-sdk
    (cd "$check" && cmake -E tar xf "$out/$sdk.zip")
    for f in bin/QVNetTrans.dll include/QVNetTrans.h lib/libQVNetTrans.dll.a lib/QVNetTrans.lib \
             lib/QVNetTrans.def lib/cmake/QVNetTrans/QVNetTransConfig.cmake \
             lib/pkgconfig/qvnettrans.pc README.txt LICENSE.txt CHANGELOG.md protocol.md vectors.json; do
      [[ -f "$check/$sdk/$f" ]] || fail "the $arch SDK lacks $f"
    done
    grep -q "SDK for $((bytes * 8))-bit Windows" "$check/$sdk/README.txt" ||
      fail "the $arch SDK's README names another word size"
    exports=$("$triplet-objdump" -p "$check/$sdk/bin/QVNetTrans.dll" |
              sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -cE '^\s*\[ *[0-9]+\]' || true)
    [[ "$exports" == 1 ]] || fail "the $arch SDK's DLL exports $exports names"
    # The DLL as built holds no test seam; the SDK's copy is stripped.
    scripts/check-no-seams.sh --nm "$triplet-nm" "build/$preset/bin/QVNetTrans.dll" ||
      fail "test seams in the $arch DLL"
    [[ -z "$("$triplet-nm" "$check/$sdk/bin/QVNetTrans.dll" 2>/dev/null)" ]] ||
      fail "the $arch SDK's DLL is not stripped"
    if [[ $bytes == 8 ]]; then check_sdk_consumers "$check/$sdk" "$triplet" "$bytes"; fi
  done
fi
rm -rf "$out/_CPack_Packages"
echo
echo "packages in build/packages/:"
shopt -s nullglob
for f in "$out"/*.tar.gz "$out"/*.deb "$out"/*.zip; do
  printf '  %-48s %9d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
done
