#!/usr/bin/env bash
# The demo behind `./run demo`: makes a small game with a few versions,
# publishes it with `patchtool publish`, serves it on 127.0.0.1 with
# `patchtool serve`, installs the base version into a fresh directory and
# runs the launcher there. Ends by checking the installation against the
# published MD5 check list with md5sum.
#
#   bash tools/demo.sh BUILD_DIR
#   bash tools/demo.sh --installed BIN_DIR   the installed programs (e.g. /usr/bin)
#
# The launcher is the console launcher; with LAUNCHER_DEMO_WINDOW=1 or a
# display, and a built window launcher, run_launcher is where the window goes.
set -euo pipefail

. "$(dirname "$0")/demo_lib.sh"
if [ "${1:-}" = --installed ]; then
    find_tools demo --installed "$(cd "${2:?directory of the installed programs}" && pwd)"
else
    find_tools demo "$(cd "${1:?build directory}" && pwd)"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-demo.XXXXXX")
versions=$work/versions
server_dir=$work/server
install=$work/install
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

run_launcher() { # install dir
    if { [ "${LAUNCHER_DEMO_WINDOW:-}" = 1 ] || [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; } && [ -x "$window" ]; then
        # Started the way the game's start program starts it.
        echo "(the launcher window is open: press Game Start when the update is complete, or close it)"
        "$window" --install-dir "$1" /user=demo /mode=49 || true
        return 0
    fi
    if [ -x "$window" ]; then
        echo "(no display: updating with launcher-console; to watch the window, run ./run demo on a desktop,"
        echo " or see docs/window-updating.png and docs/window-ready.png, made by docs/make_screenshots.sh)"
    fi
    "$console" --install-dir "$1"
}

echo "== making a demo game with versions 1000 to 1003 in $versions"
make_game "$versions"

echo "== publishing to $server_dir and serving it"
mkdir -p "$server_dir"
publish_and_serve "$patchtool" "$versions" "$server_dir" "$work/serve.log"
cat "$work/serve.log"

echo "== installing the base version 1000 into $install"
cp -a "$versions/1000" "$install"
cp "$server_dir/UpdateUrl.ten" "$install/"
version_record 1000 >"$install/vtm.brn"
# One damaged file, for the verification to find and fetch again.
printf 'damaged' >"$install/data/textures/units/infantry.pak"
echo "   (data/textures/units/infantry.pak damaged on purpose)"

echo "== running the launcher"
status=0
run_launcher "$install" || status=$?

echo "== checking $install against the published check list"
list=$install/CheckFileListW.ten
[ -f "$list" ] || list=$server_dir/CheckFiles/CheckFileListW.ten
expected=$(check_list_md5 "$patchtool" "$list")
count=$(printf '%s\n' "$expected" | grep -c .)
if (cd "$install" && printf '%s\n' "$expected" | md5sum --quiet -c -); then
    match="all $count listed files match the check list (md5sum)"
else
    match="some listed files differ from the check list"
    [ "$status" != 0 ] || status=1
fi
version=$(read_version_record "$install/vtm.brn")
echo
echo "installation: $install (version $version)"
echo "$match"
exit "$status"
