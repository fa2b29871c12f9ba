#!/bin/sh
# Runs a Windows program under Wine in the given prefix: wine_run.sh PREFIX PROGRAM ARGS...
# or Wine's server of the prefix: wine_run.sh PREFIX --wineserver ARGS...
#
# Uses the Wine root that tools/setup_wine.sh prepares when it is there (the
# program runs in a chroot that sees /tmp, the project and the prefix at their
# own paths), otherwise the system's Wine. The prefix is created on first use
# (see PELLOWIN_WINE_TEMPLATE below).
set -e
prefix=$1
shift
project=$(cd "$(dirname "$0")/../.." && pwd)
root=${PELLOWIN_WINE_ROOT:-$project/.cache/wine-root}

export WINEPREFIX="$prefix"
# A caller may ask for debug channels in WINEDEBUG (the harness does for one
# run: Wine.run's debug); quiet otherwise.
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# A font configuration without relative paths (see the file).
export FONTCONFIG_FILE="$project/tools/harness/fonts.conf"
# Wine 10 complains on stderr without a runtime folder.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
    XDG_RUNTIME_DIR=/tmp/pellowin-xdg-$(id -u)
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi

# run_wine BINARY ARGS...: BINARY is wine64 or wineserver.
run_wine() {
    binary=$1
    shift
    if [ -f "$root/.pellowin-wine-ready" ]; then
        userns=""
        [ "$(id -u)" -eq 0 ] || userns="--user --map-root-user"
        # shellcheck disable=SC2086
        unshare $userns --mount sh -c '
            root=$1 binds=$2 cwd=$3
            shift 3
            mount --rbind /proc "$root/proc"
            mount --rbind /dev "$root/dev"
            old_ifs=$IFS
            IFS=:
            for dir in $binds; do
                IFS=$old_ifs
                [ -d "$dir" ] || continue
                mkdir -p "$root$dir"
                mount --rbind "$dir" "$root$dir"
            done
            exec chroot "$root" sh -c "cd \"\$0\" 2>/dev/null || cd /; exec \"\$@\"" "$cwd" "$@"
        ' sh "$root" "/tmp:$project:$(dirname "$WINEPREFIX"):${PELLOWIN_WINE_BINDS:-}" "$PWD" "/usr/lib/wine/$binary" "$@"
    else
        "/usr/lib/wine/$binary" "$@"
    fi
}

# boot_prefix: creates the prefix $WINEPREFIX.
boot_prefix() {
    run_wine wine64 wineboot -i >/dev/null 2>&1 || true
    # wineboot returns before the registry is written out.
    run_wine wineserver -w >/dev/null 2>&1 || true
}

# copy_prefix FROM TO: a prefix made from another one. Wine's own programs and
# libraries (700 MB, which wineboot writes out for every prefix) are hard links
# to the other prefix's, which no program changes; everything else (the
# registry, the profile, the .ini files) gets a copy of its own.
copy_prefix() {
    cp -al "$1/." "$2/"
    find "$2" -type f ! \( -path "$2/drive_c/windows/*" \( -iname '*.dll' -o -iname '*.exe' \
        -o -iname '*.drv' -o -iname '*.sys' -o -iname '*.nls' -o -iname '*.ocx' -o -iname '*.acm' \
        -o -iname '*.cpl' -o -iname '*.tlb' -o -iname '*.ds' -o -iname '*.ax' -o -iname '*.com' \
        -o -iname '*.msstyles' \) \) -exec sh -c 'for file; do
            cp -p "$file" "$file.own" && mv "$file.own" "$file"
        done' sh {} +
}

# A new prefix is a copy of PELLOWIN_WINE_TEMPLATE when the caller names one,
# which is created first if need be; otherwise it is created afresh. Concurrent
# first uses wait for one another.
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    (
        flock 9
        if [ ! -f "$prefix/system.reg" ]; then
            template=${PELLOWIN_WINE_TEMPLATE:-}
            if [ -n "$template" ] && [ "$template" != "$prefix" ]; then
                mkdir -p "$template"
                (
                    flock 8
                    [ -f "$template/system.reg" ] || (WINEPREFIX=$template && boot_prefix)
                ) 8>"$template.lock"
                copy_prefix "$template" "$prefix"
            else
                boot_prefix
            fi
        fi
    ) 9>"$prefix.lock"
fi

# The server before any program: the registry step below would start one.
if [ "${1:-}" = --wineserver ]; then
    shift
    run_wine wineserver "$@"
    exit
fi

# Wine prefers its built-in copies of some DLLs (zlib1.dll among them) to the
# ones beside a program, so a missing or damaged payload DLL would go
# unnoticed. With PELLOWIN_PAYLOAD_DIR set (the end-to-end harness sets it to
# the payload folders, separated by ":"), the payload's programs load every
# payload DLL as the payload's own ("native"). This is set per program name in
# the prefix's registry (AppDefaults): an "=n" in WINEDLLOVERRIDES would bind
# Wine's own programs too, and some of them need Wine's zlib1.dll. The sets
# share their programs' names (the key is a program's name, not its folder),
# so each program gets every set's DLLs: "native" for the DLLs that every set
# has, "native,builtin" for the others (zlib1.dll, which only 16's set has and
# Wine's own user32 needs where a set lacks it). Prefixes of tests that start
# a stand-in named pg_dump.exe, which needs Wine's DLLs, leave it unset.
# Redone when the payload changes.
programs=""
dlls=""
sets=0
old_ifs=$IFS
IFS=:
for payload in ${PELLOWIN_PAYLOAD_DIR:-}; do
    IFS=$old_ifs
    sets=$((sets + 1))
    for file in "$payload"/*.[eE][xX][eE] "$payload"/*.[dD][lL][lL]; do
        [ -f "$file" ] || continue
        # ${path##*/} rather than basename: this runs at every start of a
        # program, and a fork per file costs more than the rest of the loop.
        name=${file##*/}
        case "$name" in
            *.[eE][xX][eE]) case " $programs " in *" $name "*) ;; *) programs="$programs $name" ;; esac ;;
            # Each DLL once per set that has it: the count says which all have.
            *) dlls="$dlls ${name%.*}" ;;
        esac
    done
done
IFS=$old_ifs
overrides=""
for program in $programs; do
    overrides="$overrides
[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\$program\\DllOverrides]"
    seen=" "
    for dll in $dlls; do
        case "$seen" in *" $dll "*) continue ;; esac
        seen="$seen$dll "
        count=0
        for other in $dlls; do
            [ "$other" = "$dll" ] && count=$((count + 1))
        done
        mode=native
        [ "$count" -eq "$sets" ] || mode=native,builtin
        overrides="$overrides
\"$dll\"=\"$mode\""
    done
done
stamp="$prefix/.pellowin-payload-dlls.reg"
if [ -n "$overrides" ] && [ "$(cat "$stamp" 2>/dev/null)" != "REGEDIT4
$overrides" ]; then
    (
        flock 9
        printf 'REGEDIT4\n%s\n' "$overrides" >"$stamp.new"
        run_wine wine64 regedit /S "Z:$(printf '%s' "$stamp.new" | tr / '\\')" >/dev/null 2>&1
        mv "$stamp.new" "$stamp"
    ) 9>"$prefix.lock"
fi
run_wine wine64 "$@"
