#!/bin/sh
# Checks the C++ sources: every file under src/ and tests/ is as clang-format
# writes it (.clang-format), and clang-tidy (.clang-tidy, tests/.clang-tidy)
# finds nothing in the portable core (with the native preset's
# compile_commands.json) nor in the Win32 layer, the stages, the Win32 tests,
# the test helpers and the tests' support library (with the windows
# preset's), configuring each preset and generating the core's table first
# when needed. Exit status 0 when both are clean; the findings go to standard
# error.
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

# The folder of clang's own headers that goes with clang-tidy.
clang_resource_dir() {
    clang=$(echo "$clang_tidy" | sed 's/clang-tidy/clang/')
    if command -v "$clang" >/dev/null 2>&1; then
        "$clang" -print-resource-dir
    else
        ls -d /usr/lib/llvm-14/lib/clang/* | head -n 1
    fi
}

status=0

echo "== clang-format"
if ! find src tests \( -name '*.cpp' -o -name '*.h' \) -print0 |
    xargs -0 "$clang_format" --dry-run -Werror; then
    echo "lint: files differ from clang-format's layout (run $clang_format -i on them)" >&2
    status=1
fi

echo "== clang-tidy (src/core, native preset)"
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

# Everything else the windows preset builds: the Win32 layer, the stages, the
# Win32 tests, the helper programs and the tests' support library, with their
# own headers. clang reads them as the MinGW-w64 cross compiler does, with that
# compiler's C++ and Windows headers; its own builtin headers stand in for
# GCC's, whose intrinsics use builtins clang lacks.
echo "== clang-tidy (the rest of src/, tests/win32, tests/helpers, tests/support; windows preset)"
build=build/windows
if [ ! -f "$build/compile_commands.json" ]; then
    cmake --preset windows >/dev/null
fi
cmake --build --preset windows --target pellowin_unicode_table >/dev/null
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
mingw_include=$(cd "$gcc_dir/../../../../x86_64-w64-mingw32/include" && pwd)
clang_include=$(clang_resource_dir)/include
set -- --extra-arg-before=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc
for dir in "$gcc_dir/include/c++" "$gcc_dir/include/c++/x86_64-w64-mingw32" \
    "$gcc_dir/include/c++/backward" "$clang_include" "$mingw_include"; do
    set -- "$@" "--extra-arg=-isystem$dir"
done
if ! find src tests/win32 tests/helpers tests/support -name '*.cpp' ! -path 'src/core/*' -print0 |
    xargs -0 -n 1 -P "$jobs" "$clang_tidy" -p "$build" --quiet \
        --header-filter='/(src|tests)/.*\.h$' "$@" 2>/dev/null; then
    echo "lint: clang-tidy found problems in the Windows sources (above)" >&2
    status=1
fi

exit "$status"
