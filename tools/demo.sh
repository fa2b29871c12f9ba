#!/bin/sh
# On a fresh Debian 12 machine: installs what the project needs, builds
# pellowin-backup.exe, starts a throwaway PostgreSQL server with a sample
# database "quenlor", runs the program under Wine against it as Task Scheduler
# would (no options), and shows the backup it made and its table of contents.
# The server is stopped at the end; the demo's files stay in build/demo/.
set -eu

project=$(cd "$(dirname "$0")/.." && pwd)
cd "$project"

tools/install_deps.sh
python3 tools/fetch_payload.py
tools/fetch_libdeflate.sh
tools/setup_wine.sh
cmake --preset windows >/dev/null
cmake --build --preset windows

demo="$project/build/demo"
rm -rf "$demo/Tools" "$demo/Temp"
mkdir -p "$demo/Tools" "$demo/Temp"
cp build/windows/pellowin-backup.exe "$demo/Tools/"

echo "== starting a throwaway PostgreSQL server with the sample database quenlor"
server=$(python3 tools/harness/pgserver.py start --sample quenlor)
eval "$server"
trap 'python3 tools/harness/pgserver.py stop "$PELLOWIN_TEST_PGBASE"' EXIT INT TERM

# Wine shows the Unix root as drive Z:.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
wine() { tools/harness/wine_run.sh "$demo/wineprefix" "$@"; }
launch="$project/build/windows/helpers/launch.exe"
tools="$(windows_path "$demo/Tools")"
temp="$(windows_path "$demo/Temp")"

printf '== running %s\\pellowin-backup.exe under Wine (TEMP=%s)\n' "$tools" "$temp"
status=0
wine "$launch" --set "TEMP=$temp" --set "PGPASSWORD=$PELLOWIN_TEST_PGPASSWORD" \
    --set "PGPORT=$PELLOWIN_TEST_PGPORT" --cwd "$tools" \
    --cmdline "\"$tools\\pellowin-backup.exe\"" || status=$?
echo "== exit status: $status"

echo "== the backup folder $demo/Tools"
ls -l "$demo/Tools"
archive=$(ls "$demo/Tools"/quenlor_*.backup 2>/dev/null | tail -1 || true)
if [ -z "$archive" ]; then
    echo "no backup was made" >&2
    exit 1
fi
echo "== pg_restore --list $(basename "$archive")"
wine "$launch" --cmdline "\"$temp\\backup_x86\\pg_restore.exe\" --list \"$(windows_path "$archive")\""
exit "$status"
