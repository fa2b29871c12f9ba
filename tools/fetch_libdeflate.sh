#!/bin/sh
# Fetches the source of libdeflate, the whole-buffer inflater that the core
# links, from Debian's source package of a pinned version, and unpacks it into
# .cache/libdeflate/ (or the folder given), where CMake builds it with each
# preset's compiler. Nothing of it is kept in the repository.
#
#   tools/fetch_libdeflate.sh [FOLDER]
#
# apt fetches and checks the package: the source index comes with the
# archive's signed Release file, and the .dsc and tarballs must match the
# index's checksums. It runs with a private state folder, so the system's
# package lists and caches stay as they are: the deb-src entries are made from
# the system's own deb entries. Needs apt-get and dpkg-source (dpkg-dev).
set -eu

package=libdeflate
version=1.14-1
upstream=${version%-*}

project=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-$project/.cache/libdeflate}
dest=$cache/$package-$upstream
stamp=$dest/.pellowin-source

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$package $version" ]; then
    echo "$package $version source is in $dest"
    exit 0
fi

mkdir -p "$cache"
state=$(mktemp -d "$cache/apt-XXXXXX")
trap 'rm -rf "$state"' EXIT INT TERM
mkdir -p "$state/parts" "$state/lists/partial" "$state/cache/archives/partial" "$state/unpack"

# deb-src twins of the system's deb entries, in both formats apt reads.
: > "$state/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list" >> "$state/sources.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
    [ -f "$sources" ] || continue
    sed 's/^Types:.*$/Types: deb-src/' "$sources" > "$state/parts/$(basename "$sources")"
done

apt_private() {
    apt-get -q \
        -o Dir::Etc::SourceList="$state/sources.list" \
        -o Dir::Etc::SourceParts="$state/parts" \
        -o Dir::State::Lists="$state/lists" \
        -o Dir::Cache="$state/cache" \
        -o APT::Sandbox::User=root \
        "$@"
}

echo "fetching the Debian source package $package $version"
apt_private update >/dev/null
(cd "$state/unpack" && apt_private source "$package=$version" >/dev/null)
if [ ! -f "$state/unpack/$package-$upstream/libdeflate.h" ]; then
    echo "fetch_libdeflate.sh: the source package did not unpack to $package-$upstream" >&2
    exit 1
fi
rm -rf "$dest"
mv "$state/unpack/$package-$upstream" "$dest"
echo "$package $version" > "$stamp"
echo "$package $version source is in $dest"
