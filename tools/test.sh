#!/bin/sh
# Runs every test: the lint of the C++ sources (tools/lint.sh: clang-format
# and clang-tidy), the portable core natively and under AddressSanitizer and
# UndefinedBehaviorSanitizer; the Windows program, whose unit, Win32,
# resource and end-to-end suites run under Wine, the end-to-end ones against a
# throwaway PostgreSQL server that this script starts and stops, and whose
# build is checked to be reproducible (one more build of the program alone);
# and the program, which carries the PostgreSQL 16, 17 and 18 client
# programs, against servers of every supported major version.
#
# The three builds run side by side, and so do the suites, the lint and the
# compatibility suite: one step waiting on Wine, a server or a link keeps no
# processor idle. Each one's report follows the Windows suites' in turn.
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

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT INT TERM
pids=""
for preset in native native-sanitize windows; do
    (cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset") >"$logs/build-$preset.log" 2>&1 &
    pids="$pids $!"
done
built=0
# shellcheck disable=SC2086
set -- $pids
for preset in native native-sanitize windows; do
    echo "== building: $preset"
    wait "$1" || built=1
    shift
    cat "$logs/build-$preset.log"
done
if [ "$built" -ne 0 ]; then
    echo "== a build failed" >&2
    exit 1
fi
echo "== built: $(($(date +%s) - started)) s"

# One server for all end-to-end suites; each suite works in databases of its own.
server=$(python3 tools/harness/pgserver.py start)
eval "$server"
export PELLOWIN_TEST_PGPORT PELLOWIN_TEST_PGPASSWORD
trap 'python3 tools/harness/pgserver.py stop "$PELLOWIN_TEST_PGBASE"; rm -rf "$logs"' EXIT INT TERM

status=0
# The lint needs only the sources and the builds' compile commands.
tools/lint.sh >"$logs/lint.log" 2>&1 &
lint_pid=$!

# The portable core's suites.
(
    failed=0
    for preset in native native-sanitize; do
        echo "== testing: $preset"
        ctest --preset "$preset" || failed=1
    done
    exit "$failed"
) >"$logs/native.log" 2>&1 &
native_pid=$!

# The program against a server of every supported major version; the servers
# are the suite's own.
(
    echo "== testing: the program against servers 14 to 18"
    compat_started=$(date +%s)
    failed=0
    (cd tests/compat && python3 -m unittest -v test_compat) || failed=1
    echo "== compatibility suite: $(($(date +%s) - compat_started)) s"
    exit "$failed"
) >"$logs/compat.log" 2>&1 &
compat_pid=$!

echo "== testing: windows"
ctest --preset windows || status=1

wait "$native_pid" || status=1
cat "$logs/native.log"
wait "$compat_pid" || status=1
cat "$logs/compat.log"
echo "== lint"
wait "$lint_pid" || status=1
cat "$logs/lint.log"
echo "== tools/test.sh: $(($(date +%s) - started)) s in all"
if [ "$status" -eq 0 ]; then
    echo "== all tests passed"
else
    echo "== some tests failed" >&2
fi
exit "$status"
