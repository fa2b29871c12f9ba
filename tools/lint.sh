#!/bin/sh
# Checks the C++ sources: every file under src/ and tests/ is as clang-format
# writes it (.clang-format), and clang-tidy (.clang-tidy) finds nothing in the
# portable core. Uses the native preset's compile_commands.json, configuring
# that preset and generating the core's table first when needed. Exit status 0
# when both are clean; the findings go to standard error.
#
# Uses clang-format-14 and clang-tidy-14 (Debian 12) when present, so that
# every machine formats alike; CLANG_FORMAT and CLANG_TIDY override them.
set -eu

project=$(cd "$(dirname "$0")/.." && pwd)
cd "$project"

pick() {
    if command -v "$1-14" >/dev/null 2>&1; then echo "$1-14"; else echo "$1"; fi
}
clang_format=${CLANG_FORMAT:-$(pick clang-format)}
clang_tidy=${CLANG_TIDY:-$(pick clang-tidy)}
jobs=$(nproc 2>/dev/null || echo 4)

status=0

echo "== clang-format"
if ! find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 "$clang_format" --dry-run -Werror; then
    echo "lint: files differ from clang-format's layout (run $clang_format -i on them)" >&2
    status=1
fi

echo "== clang-tidy (src/core)"
build=build/native
if [ ! -f "$build/compile_commands.json" ]; then
    cmake --preset native >/dev/null
fi
# The core includes a generated table; make it, and only it.
cmake --build --preset native --target pellowin_unicode_table >/dev/null
# One process per file, in parallel; --quiet leaves only the findings.
if ! find src/core -name '*.cpp' -print0 |
    xargs -0 -n 1 -P "$jobs" "$clang_tidy" -p "$build" --quiet 2>/dev/null; then
    echo "lint: clang-tidy found problems in src/core (above)" >&2
    status=1
fi

exit "$status"
