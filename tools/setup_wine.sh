#!/bin/sh
# Prepares the Wine that runs the Windows programs of the tests and the demo.
#
# PostgreSQL 16's client programs need ntdll's NtFlushBuffersFileEx for every
# file they open; Debian 12's Wine 8.0 does not have it, so pg_dump cannot
# write its archive there. Debian 13's Wine 10 does. This script puts Debian
# 13's wine64 into a minimal Debian 13 root (debootstrap), which
# tools/harness/wine_run.sh then enters for each Wine command. Needs root; idempotent.
#
#   PELLOWIN_WINE_ROOT      where the root goes (default: .cache/wine-root)
#   PELLOWIN_DEBIAN_MIRROR  Debian mirror for debootstrap (default: its own)
set -eu

project=$(cd "$(dirname "$0")/.." && pwd)
root=${PELLOWIN_WINE_ROOT:-$project/.cache/wine-root}
stamp="$root/.pellowin-wine-ready"

if [ -f "$stamp" ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E "$0" "$@"
fi
command -v debootstrap >/dev/null || {
    echo "setup_wine.sh: debootstrap is missing (apt-get install debootstrap)" >&2
    exit 1
}

echo "setup_wine.sh: creating a Debian 13 root with Wine 10 in $root"
rm -rf "$root"
mkdir -p "$(dirname "$root")"
debootstrap --variant=minbase trixie "$root" ${PELLOWIN_DEBIAN_MIRROR:-} >"$root.log" 2>&1 || {
    tail -20 "$root.log" >&2
    exit 1
}
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# debootstrap writes no hosts file, and "localhost" must resolve for the tests.
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
unshare --mount sh -c '
    set -e
    root=$1
    mount --rbind /proc "$root/proc"
    mount --rbind /dev "$root/dev"
    chroot "$root" sh -c "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wine64 && apt-get clean"
' sh "$root" >>"$root.log" 2>&1 || {
    tail -20 "$root.log" >&2
    exit 1
}
chroot "$root" dpkg-query -W wine64
touch "$stamp"
rm -f "$root.log"
