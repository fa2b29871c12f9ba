#!/bin/sh
# Installs the Debian 12 packages that building and testing need: the native
# and MinGW-w64 tool chains, clang-format and clang-tidy for the lint,
# GoogleTest, zlib for both, icoutils and the Unicode data for the resource and
# text checks, a PostgreSQL server with the tools the end-to-end harness uses to
# run it as an ordinary user (runuser, useradd, pg_ctl), debootstrap for the
# Wine root that tools/setup_wine.sh builds (Debian 12's own Wine 8.0 lacks an ntdll function that PostgreSQL 16's
# programs need to open files, so the tests use Debian 13's Wine 10), and
# dpkg-dev, whose dpkg-source unpacks the libdeflate source package that
# tools/fetch_libdeflate.sh fetches.
# Run as root, or as a user who may use sudo. Starts no service.
set -eu

packages="
    cmake ninja-build g++ clang-format-14 clang-tidy-14
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    zlib1g-dev googletest libgtest-dev
    icoutils unicode-data
    postgresql
    python3 python3-pip
    dpkg-dev
    ca-certificates
    util-linux passwd procps debootstrap
"

if [ "$(id -u)" -eq 0 ]; then
    as_root=
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install_deps.sh: run this as root, or install sudo" >&2
    exit 1
fi

# The postgresql package would otherwise start a cluster of its own; policy-rc.d
# answering 101 tells invoke-rc.d to leave every service alone. An existing
# policy is kept, and ours is removed again on exit.
policy=/usr/sbin/policy-rc.d
own_policy=
if [ ! -e "$policy" ]; then
    $as_root sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
    own_policy=1
fi
cleanup() {
    if [ -n "$own_policy" ]; then $as_root rm -f "$policy"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

$as_root env DEBIAN_FRONTEND=noninteractive apt-get update
# shellcheck disable=SC2086 # the list is split on purpose
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $packages
