#!/usr/bin/env bash
# usage: scripts/check-no-seams.sh [--nm NM] FILE... [--help]
#
# Checks that shipped binaries (the library, the DLL) carry none of the test
# seams: no fault points or their arming (platform/testing/), no client test
# access (client/testing/). Reads each FILE's symbol table with nm (or NM,
# e.g. i686-w64-mingw32-nm for a DLL), which must not be stripped: a file
# without symbols proves nothing and fails the check.
#
# Exit codes: 0 no seam in any FILE, 1 a seam found or a file without
# symbols, 2 a command line it did not understand.
set -euo pipefail
source "$(dirname "$0")/script_help.sh"

nm=nm
if [[ ${1:-} == --nm ]]; then
  (( $# >= 2 )) || { echo "scripts/check-no-seams.sh: --nm needs a program" >&2; exit 2; }
  nm=$2
  shift 2
fi
(( $# >= 1 )) || { echo "scripts/check-no-seams.sh: name the files to check" >&2; exit 2; }

# What the seams define: the arming functions and the fault points they feed,
# and the client's test access.
seams='FailNextReceives|FailNextThreadStarts|ConsumeInjected|qvplatform::testing::|qvnet::testing::|TestAccess'
status=0
for file in "$@"; do
  symbols=$("$nm" --demangle "$file" 2>/dev/null || true)
  if [[ -z "$symbols" ]]; then
    echo "$file: no symbols to check (stripped?)"
    status=1
    continue
  fi
  if found=$(grep -E "$seams" <<<"$symbols"); then
    echo "$file carries test seams:"
    sed 's/^/  /' <<<"$found"
    status=1
  else
    echo "$file: no test seams among $(wc -l <<<"$symbols") symbols"
  fi
done
exit $status
