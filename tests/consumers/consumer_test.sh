#!/usr/bin/env bash
# Builds programs against a staged install of QVNetTrans, the way its users
# do, and runs them against the reference server on 127.0.0.1. One mode per
# ctest entry (tests/consumers/CMakeLists.txt sets the environment):
#   stage          cmake --install into a fresh prefix and check what is there
#   find_package   C and C++ hosts from a CMake project using find_package
#   pkg_config     C and C++ hosts compiled by hand with pkg-config's flags
#   subdirectory   the same CMake project with QVNetTrans as a subproject
#   mingw_sdk      a C host linked by hand against the SDK's libQVNetTrans.dll.a
#   msvc           an MSVC-ABI host (clang, lld-link) linked with QVNetTrans.lib
# Environment: QVNT_BUILD_DIR QVNT_SOURCE_DIR QVNT_WORK QVNT_SERVER QVNT_VERSION
# QVNT_CC QVNT_CXX QVNT_GENERATOR, and for Windows builds QVNT_TOOLCHAIN,
# QVNT_EMULATOR (words), QVNT_OBJDUMP, QVNT_POINTER_BYTES, QVNT_DLLTOOL_LLVM.
# QVNT_SERVER_NATIVE=1: the server is a native program even where the hosts
# run under the emulator; QVNT_PACKAGE_DIR=1: find_package is shown the
# package's folder (QVNetTrans_DIR), not the prefix, as under a toolchain file
# that finds packages only in its root (scripts/package.sh checks an unpacked
# SDK so).
set -euo pipefail
mode=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$QVNT_WORK/prefix
work=$QVNT_WORK/$mode
emulator=()
[[ -n "${QVNT_EMULATOR:-}" ]] && read -ra emulator <<<"$QVNT_EMULATOR"
windows=0
[[ -n "${QVNT_TOOLCHAIN:-}" ]] && windows=1
IFS=. read -r major minor patch <<<"$QVNT_VERSION"

fail() { echo "consumer $mode: $*" >&2; exit 1; }

# Runs each program with the port of a fresh reference server (echo mode).
run_with_server() {
  local out=$work/server.out server_emulator=("${emulator[@]}")
  [[ "${QVNT_SERVER_NATIVE:-0}" == 1 ]] && server_emulator=()
  "${server_emulator[@]}" "$QVNT_SERVER" --port 0 --duration 300 >"$out" 2>&1 &
  local pid=$! port="" rc=0
  for _ in $(seq 600); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out" | head -n 1)
    [[ -n "$port" ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z "$port" ]]; then
    stop_server "$pid"
    cat "$out"
    fail "the reference server did not start"
  fi
  for program in "$@"; do
    echo "running $(basename "$program") against the server on port $port"
    if ! "${emulator[@]}" "$program" "$port"; then
      rc=1
    fi
  done
  stop_server "$pid"
  return $rc
}

# SIGTERM, then SIGKILL for a server (or Wine) that does not end within 5 s.
stop_server() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# On Windows a program finds the DLL beside itself.
beside() {
  if ((windows)); then cp "$prefix/bin/QVNetTrans.dll" "$1/"; fi
}

exe=""
((windows)) && exe=.exe
if ((windows)); then
  platform_source=$here/consumer_platform_win32.c
  # The compiler's own runtime goes in whole, so that the programs run with
  # no DLL but ours beside them; -static would also hide the import library
  # from -lQVNetTrans.
  system_libs=(-lws2_32 -lversion -static-libgcc -static-libstdc++
               -Wl,-Bstatic -lwinpthread -Wl,-Bdynamic)
else
  platform_source=$here/consumer_platform_posix.c
  system_libs=()
fi

rm -rf "$work"
mkdir -p "$work"
case $mode in
  stage)
    rm -rf "$prefix"
    cmake --install "$QVNT_BUILD_DIR" --prefix "$prefix"
    (cd "$prefix" && find . -type f -o -type l | sort)
    test -f "$prefix/include/QVNetTrans.h" || fail "no header"
    test -f "$prefix/lib/cmake/QVNetTrans/QVNetTransConfig.cmake" || fail "no CMake package"
    test -f "$prefix/lib/cmake/QVNetTrans/QVNetTransConfigVersion.cmake" || fail "no version file"
    test -f "$prefix/lib/pkgconfig/qvnettrans.pc" || fail "no qvnettrans.pc"
    # The tools and the licence come with the library; on Linux each tool has
    # a man page made from its --help.
    if ((windows)); then
      tools=(bin/qvnt_server.exe bin/qvnt_log.exe bin/qvnt_check.exe LICENSE.txt protocol.md
             vectors.json)
    else
      tools=(bin/qvnt_server bin/qvnt_log bin/qvnt_check share/man/man1/qvnt_server.1
             share/man/man1/qvnt_log.1 share/man/man1/qvnt_check.1
             share/doc/QVNetTrans/LICENSE share/doc/QVNetTrans/protocol.md
             share/doc/QVNetTrans/vectors.json)
    fi
    for f in "${tools[@]}"; do
      test -f "$prefix/$f" || fail "no $f"
    done
    if ((!windows)); then
      grep -q '^qvnt_log \\- ' "$prefix/share/man/man1/qvnt_log.1" || fail "qvnt_log.1 has no NAME line"
      # Exactly the files that cmake/install.cmake and the README list: none
      # missing, none unlisted.
      listed=(bin/qvnt_check bin/qvnt_log bin/qvnt_server include/QVNetTrans.h
              lib/cmake/QVNetTrans/QVNetTransConfig.cmake
              lib/cmake/QVNetTrans/QVNetTransConfigVersion.cmake
              lib/cmake/QVNetTrans/QVNetTransTargets.cmake
              "lib/cmake/QVNetTrans/QVNetTransTargets-*.cmake"
              lib/libQVNetTrans.so "lib/libQVNetTrans.so.$major" "lib/libQVNetTrans.so.$QVNT_VERSION"
              lib/pkgconfig/qvnettrans.pc share/doc/QVNetTrans/CHANGELOG.md
              share/doc/QVNetTrans/LICENSE share/doc/QVNetTrans/protocol.md
              share/doc/QVNetTrans/vectors.json share/man/man1/qvnt_check.1 share/man/man1/qvnt_log.1
              share/man/man1/qvnt_server.1)
      while IFS= read -r installed; do
        known=0
        for pattern in "${listed[@]}"; do
          # shellcheck disable=SC2053  # the pattern is meant to match
          [[ ${installed#./} == $pattern ]] && known=1
        done
        ((known)) || fail "installed but not listed: ${installed#./}"
      done < <(cd "$prefix" && find . -type f -o -type l)
      for pattern in "${listed[@]}"; do
        compgen -G "$prefix/$pattern" >/dev/null || fail "listed but not installed: $pattern"
      done
    fi
    if ((windows)); then
      expected=(bin/QVNetTrans.dll lib/libQVNetTrans.dll.a lib/QVNetTrans.def)
      [[ -n "${QVNT_DLLTOOL_LLVM:-}" ]] && expected+=(lib/QVNetTrans.lib)
      for f in "${expected[@]}"; do
        test -f "$prefix/$f" || fail "no $f"
      done
      exports=$("${QVNT_OBJDUMP:-i686-w64-mingw32-objdump}" -p "$prefix/bin/QVNetTrans.dll" |
                sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -cE '^\s*\[ *[0-9]+\]' || true)
      [[ "$exports" == 1 ]] || fail "the DLL exports $exports names"
    else
      test -f "$prefix/lib/libQVNetTrans.so.$QVNT_VERSION" || fail "no libQVNetTrans.so.$QVNT_VERSION"
      [[ "$(readlink "$prefix/lib/libQVNetTrans.so.$major")" == "libQVNetTrans.so.$QVNT_VERSION" ]] ||
        fail "libQVNetTrans.so.$major is not a link to the library"
      [[ "$(readlink "$prefix/lib/libQVNetTrans.so")" == "libQVNetTrans.so.$major" ]] ||
        fail "libQVNetTrans.so is not a link to libQVNetTrans.so.$major"
      soname=$(objdump -p "$prefix/lib/libQVNetTrans.so.$QVNT_VERSION" | awk '$1 == "SONAME" {print $2}')
      [[ "$soname" == "libQVNetTrans.so.$major" ]] || fail "SONAME is '$soname'"
      exports=$(nm -D --defined-only "$prefix/lib/libQVNetTrans.so.$QVNT_VERSION" |
                awk '$2 ~ /^[TDBRVWi]$/ {print $3}')
      [[ "$exports" == "CreateNetTransClient" ]] || fail "the library exports: $exports"
    fi
    ;;
  find_package | subdirectory)
    # No optimisation: the subproject compiles the whole library again.
    args=(-G "$QVNT_GENERATOR" -DCMAKE_BUILD_TYPE= -DQVNT_CONSUMER_MODE="$mode"
          -DCMAKE_C_COMPILER="$QVNT_CC" -DCMAKE_CXX_COMPILER="$QVNT_CXX")
    if [[ $mode == find_package && "${QVNT_PACKAGE_DIR:-0}" == 1 ]]; then
      args+=(-DQVNetTrans_DIR="$prefix/lib/cmake/QVNetTrans")
    elif [[ $mode == find_package ]]; then
      args+=(-DCMAKE_PREFIX_PATH="$prefix")
    else
      args+=(-DQVNT_SOURCE_DIR="$QVNT_SOURCE_DIR")
    fi
    [[ -n "${QVNT_TOOLCHAIN:-}" ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$QVNT_TOOLCHAIN")
    cmake -S "$here/project" -B "$work/build" "${args[@]}" >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log"; fail "configuring the consumer project failed"; }
    grep -q "QVNetTrans $QVNT_VERSION\$" "$work/configure.log" ||
      { cat "$work/configure.log"; fail "the project did not find version $QVNT_VERSION"; }
    cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 ||
      { cat "$work/build.log"; fail "building the consumer project failed"; }
    beside "$work/build"
    run_with_server "$work/build/consumer_c$exe" "$work/build/consumer_cpp$exe"
    ;;
  pkg_config)
    export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
    found=$(pkg-config --modversion qvnettrans)
    [[ "$found" == "$QVNT_VERSION" ]] || fail "pkg-config reports version '$found'"
    read -r -a cflags <<<"$(pkg-config --cflags qvnettrans)"
    read -r -a libs <<<"$(pkg-config --libs qvnettrans)"
    defines=(-DQVNT_EXPECTED_VERSION="\"$found\"" -I"$here")
    "$QVNT_CC" -std=c11 -Wall -Wextra -Werror "${cflags[@]}" "${defines[@]}" -c "$platform_source" \
      -o "$work/platform.o"
    "$QVNT_CC" -std=c11 -Wall -Wextra -Werror "${cflags[@]}" "${defines[@]}" "$here/consumer.c" \
      "$work/platform.o" "${libs[@]}" "${system_libs[@]}" -o "$work/consumer_c$exe"
    "$QVNT_CXX" -std=c++17 -Wall -Wextra -Werror "${cflags[@]}" "${defines[@]}" \
      "$here/consumer.cpp" "$work/platform.o" "${libs[@]}" "${system_libs[@]}" \
      -o "$work/consumer_cpp$exe"
    beside "$work"
    # pkg-config gives no run-time path: the installed folder goes on the
    # loader's path, as it would after ldconfig for a system install.
    export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
    run_with_server "$work/consumer_c$exe" "$work/consumer_cpp$exe"
    ;;
  mingw_sdk)
    "$QVNT_CC" -std=c11 -Wall -Wextra -Werror -I"$prefix/include" -I"$here" \
      -DQVNT_EXPECTED_VERSION="\"$QVNT_VERSION\"" "$here/consumer.c" "$platform_source" \
      "$prefix/lib/libQVNetTrans.dll.a" "${system_libs[@]}" -o "$work/consumer_c.exe"
    beside "$work"
    run_with_server "$work/consumer_c.exe"
    ;;
  msvc)
    # 32-bit: __stdcall names carry their argument bytes; 64-bit: plain names.
    if [[ "${QVNT_POINTER_BYTES:-4}" == 8 ]]; then
      target=x86_64-pc-windows-msvc machine=(-m i386:x86-64) entry=ConsumerMain
      undecorate() { printf '%s\n' "${@%@*}"; }
    else
      target=i686-pc-windows-msvc machine=(-m i386 -k) entry=ConsumerMain@0
      undecorate() { printf '%s\n' "$@"; }
    fi
    # Import libraries for the system DLLs the no-CRT program calls.
    { printf 'LIBRARY kernel32.dll\nEXPORTS\n'
      undecorate ExitProcess@4 GetStdHandle@4 WriteFile@20 Sleep@4 GetCommandLineA@0 \
        GetModuleHandleW@4 GetModuleFileNameW@12; } >"$work/kernel32.def"
    { printf 'LIBRARY ws2_32.dll\nEXPORTS\n'
      undecorate WSAStartup@8 WSACleanup@0; } >"$work/ws2_32.def"
    { printf 'LIBRARY version.dll\nEXPORTS\n'
      undecorate GetFileVersionInfoSizeW@8 GetFileVersionInfoW@16 VerQueryValueW@16; } \
      >"$work/version.def"
    for dll in kernel32 ws2_32 version; do
      "$QVNT_DLLTOOL_LLVM" "${machine[@]}" -d "$work/$dll.def" -l "$work/$dll.lib"
    done
    clang-14 --target="$target" -ffreestanding -fno-stack-protector -O2 \
      -Wall -Wextra -Werror -Wno-incompatible-library-redeclaration \
      -I"$prefix/include" -DQVNT_EXPECTED_MAJOR="$major" -DQVNT_EXPECTED_MINOR="$minor" \
      -DQVNT_EXPECTED_PATCH="$patch" -c "$here/msvc_consumer.c" -o "$work/msvc_consumer.obj"
    lld-link-14 /nologo /entry:"$entry" /subsystem:console /nodefaultlib \
      "$work/msvc_consumer.obj" "$prefix/lib/QVNetTrans.lib" "$work/kernel32.lib" \
      "$work/ws2_32.lib" "$work/version.lib" /out:"$work/msvc_consumer.exe"
    llvm-readobj-14 --coff-imports "$work/msvc_consumer.exe" | grep -q 'Symbol: CreateNetTransClient ' ||
      fail "the program does not import CreateNetTransClient by its plain name"
    beside "$work"
    run_with_server "$work/msvc_consumer.exe"
    ;;
  *)
    fail "unknown mode"
    ;;
esac
echo "consumer $mode: passed"
