#!/bin/sh
# Runs every test: the lint of the C++ sources (tools/lint.sh: clang-format
# and clang-tidy), the portable core natively and under AddressSanitizer and
# UndefinedBehaviorSanitizer; then the Windows program, whose unit, Win32,
# resource and end-to-end suites run under Wine, the end-to-end ones against a
# throwaway PostgreSQL server that this script starts and stops, and whose
# build is checked to be reproducible (two more builds of the program alone);
# then the program, which carries the PostgreSQL 16, 17 and 18 client
# programs, against servers of every supported major version.
#
# Needs the packages of tools/install_deps.sh; fetches the payload and prepares
# Wine itself (both cached). Exit status 0 when everything passed.
set -eu

project=$(cd "$(dirname "$0")/.." && pwd)
cd "$project"

started=$(date +%s)
python3 tools/fetch_payload.py
tools/fetch_libdeflate.sh
tools/setup_wine.sh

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
# The lint needs only the sources and the builds' compile commands, and keeps
# the processor busy while the end-to-end suites wait on Wine and the server:
# it runs beside the tests, and its report follows theirs.
lint_log=$(mktemp)
tools/lint.sh >"$lint_log" 2>&1 &
lint_pid=$!

for preset in native native-sanitize windows; do
    echo "== testing: $preset"
    ctest --preset "$preset" || status=1
done

# The program against a server of every supported major version; the servers
# are the suite's own.
echo "== testing: the program against servers 14 to 18"
compat_started=$(date +%s)
(cd tests/compat && python3 -m unittest -v test_compat) || status=1
echo "== compatibility suite: $(($(date +%s) - compat_started)) s"

echo "== lint"
wait "$lint_pid" || status=1
cat "$lint_log"
rm -f "$lint_log"
echo "== tools/test.sh: $(($(date +%s) - started)) s in all"
if [ "$status" -eq 0 ]; then
    echo "== all tests passed"
else
    echo "== some tests failed" >&2
fi
exit "$status"
