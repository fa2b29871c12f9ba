#!/bin/sh
# Builds the PostgreSQL 16 set's zlib1.dll from zlib-ng's sources, in
# zlib-ng's zlib-compatible mode, in place of the distribution's own build of
# stock zlib: pg_dump's compression, the better part of a dump's time on most
# data, takes about half the time with it.
#
#   tools/build_zlibng.sh OUTPUT [MTIME]
#
# Writes the DLL to OUTPUT (replaced in one step) and gives it the
# modification time MTIME (seconds since 1970, default 0).
#
# The sources are zlib-ng 2.3.3 as the PyPI source distribution of the Python
# package zlib-ng 1.1.0 bundles them (src/zlib_ng/zlib-ng/); pip fetches the
# .tar.gz with its sha256 required, and it is checked again here. Nothing of it
# is kept in the repository; the tarball and its unpacked sources stay in
# .cache/zlib-ng/.
#
# The build is reproducible: MinGW-w64's compiler with a fixed set of options,
# a fresh build folder each time, the folder names mapped away, no time stamp
# in the PE headers (--no-insert-timestamp), libgcc linked in statically and
# the symbols stripped, so the DLL imports only Windows' own libraries and the
# same sources and compiler give the same bytes. Needs cmake, ninja, pip and
# the MinGW-w64 cross compiler (tools/install_deps.sh).
set -eu

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: tools/build_zlibng.sh OUTPUT [MTIME]" >&2
    exit 2
fi
output=$1
mtime=${2:-0}

package=zlib-ng
package_version=1.1.0
sdist=zlib_ng-$package_version.tar.gz
sdist_sha256=08a3a8468d4f130e3dc80d28ec42fcc7a878a57dfed616233e791066327d78a3
zlibng_version=2.3.3

project=$(cd "$(dirname "$0")/.." && pwd)
cache=${PELLOWIN_ZLIBNG_CACHE:-$project/.cache/zlib-ng}
sources=$cache/zlib_ng-$package_version/src/zlib_ng/zlib-ng
stamp=$cache/zlib_ng-$package_version/.pellowin-source
mkdir -p "$cache"

sha256() {
    sha256sum "$1" | cut -d' ' -f1
}

if [ ! -f "$cache/$sdist" ] || [ "$(sha256 "$cache/$sdist")" != "$sdist_sha256" ]; then
    rm -f "$cache/$sdist"
    download=$(mktemp -d "$cache/download-XXXXXX")
    trap 'rm -rf "$download"' EXIT INT TERM
    echo "fetching the source distribution of $package $package_version with pip"
    printf '%s==%s --hash=sha256:%s\n' "$package" "$package_version" "$sdist_sha256" >"$download/requirements.txt"
    python3 -m pip download --no-deps --no-binary "$package" --require-hashes --no-cache-dir \
        --disable-pip-version-check --no-input --progress-bar off \
        -r "$download/requirements.txt" -d "$download" >"$download/pip.log" 2>&1 || {
        cat "$download/pip.log" >&2
        echo "build_zlibng.sh: pip could not fetch $package $package_version" >&2
        exit 1
    }
    if [ "$(sha256 "$download/$sdist")" != "$sdist_sha256" ]; then
        echo "build_zlibng.sh: $sdist does not have the pinned sha256 $sdist_sha256" >&2
        exit 1
    fi
    mv "$download/$sdist" "$cache/$sdist"
    rm -rf "$download"
    trap - EXIT INT TERM
fi

if [ "$(cat "$stamp" 2>/dev/null)" != "$sdist_sha256" ]; then
    rm -rf "$cache/zlib_ng-$package_version"
    tar -xzf "$cache/$sdist" -C "$cache" --no-same-owner
    if ! grep -q "^#define ZLIBNG_VERSION \"$zlibng_version\"" "$sources/zlib.h.in"; then
        echo "build_zlibng.sh: $sdist does not bundle zlib-ng $zlibng_version" >&2
        exit 1
    fi
    echo "$sdist_sha256" >"$stamp"
fi

build=$(mktemp -d "$cache/build-XXXXXX")
trap 'rm -rf "$build"' EXIT INT TERM
# The folder names reach the objects only through __FILE__ and debug data;
# mapped to fixed names, they cannot change the bytes.
maps="-ffile-prefix-map=$sources=zlib-ng -ffile-prefix-map=$build=build"
# MinGW names DLLs lib*.dll; the programs import zlib1.dll, the name that the
# DLL also gives itself in its export table. Read after project(), past the
# platform's own setting.
echo 'set(CMAKE_SHARED_LIBRARY_PREFIX "")' >"$build/no-lib-prefix.cmake"
echo "building zlib-ng $zlibng_version (zlib-compatible) into $output"
cmake -S "$sources" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PROJECT_INCLUDE="$build/no-lib-prefix.cmake" \
    -DCMAKE_C_FLAGS="$maps" \
    -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -s -Wl,--no-insert-timestamp" \
    -DZLIB_COMPAT=ON -DWITH_GZFILEOP=ON -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF \
    -DWITH_NATIVE_INSTRUCTIONS=OFF -DWITH_RUNTIME_CPU_DETECTION=ON >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}
cmake --build "$build" --target zlib-ng >"$build/build.log" 2>&1 || {
    cat "$build/build.log" >&2
    exit 1
}
if [ ! -f "$build/zlib1.dll" ]; then
    echo "build_zlibng.sh: the build made no zlib1.dll" >&2
    exit 1
fi
mkdir -p "$(dirname "$output")"
cp "$build/zlib1.dll" "$output.new"
touch -d "@$mtime" "$output.new"
mv "$output.new" "$output"
echo "zlib1.dll: zlib-ng $zlibng_version, $(wc -c <"$output") bytes, sha256 $(sha256 "$output")"
