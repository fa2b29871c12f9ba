#!/bin/sh
# Runs every test: the lint of the C++ sources (tools/lint.sh: clang-format
# and clang-tidy), the portable core natively and under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the Windows program, whose unit, Win32,
# resource and end-to-end suites run under Wine, the end-to-end ones against a
# throwaway PostgreSQL server that this script starts and stops, and whose
# build is checked to be reproducible (two more builds of the program alone).
#
# Needs the packages of tools/install-deps.sh; fetches the payload and prepares
# Wine itself (both cached). Exit status 0 when everything passed.
set -eu

project=$(cd "$(dirname "$0")/.." && pwd)
cd "$project"

python3 tools/fetch_payload.py
tools/fetch_libdeflate.sh
tools/setup-wine.sh

for preset in native native-sanitize windows; do
    echo "== building: $preset"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done

# One server for all end-to-end suites; each suite works in databases of its own.
server=$(python3 tools/harness/pgserver.py start)
eval "$server"
export PELLOWIN_TEST_PGPORT PELLOWIN_TEST_PGPASSWORD
trap 'python3 tools/harness/pgserver.py stop "$PELLOWIN_TEST_PGBASE"' EXIT INT TERM

status=0
echo "== lint"
tools/lint.sh || status=1

for preset in native native-sanitize windows; do
    echo "== testing: $preset"
    ctest --preset "$preset" || status=1
done
if [ "$status" -eq 0 ]; then
    echo "== all tests passed"
else
    echo "== some tests failed" >&2
fi
exit "$status"
