#!/usr/bin/env bash
# The demo behind `./run demo`: makes a small game with a few versions,
# publishes it with `patchtool publish`, serves it on 127.0.0.1 with
# `patchtool serve`, installs the base version into a fresh directory and
# runs the launcher there. Ends by checking the installation against the
# published MD5 check list with md5sum.
#
#   bash tools/demo.sh BUILD_DIR
#
# The launcher is the console launcher; with LAUNCHER_DEMO_WINDOW=1 or a
# display, and a built window launcher, run_launcher is where the window goes.
set -euo pipefail

build=$(cd "${1:?build directory}" && pwd)
patchtool=$build/tools/patchtool
console=$build/app/console/launcher-console
for tool in "$patchtool" "$console"; do
    [ -x "$tool" ] || { echo "demo: $tool is not built" >&2; exit 1; }
done
command -v 7zz >/dev/null || { echo "demo: 7zz is missing (./run deps)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-demo.XXXXXX")
versions=$work/versions
server_dir=$work/server
install=$work/install
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

random_file() { # path size_kb
    mkdir -p "$(dirname "$1")"
    head -c "$(($2 * 1024))" /dev/urandom >"$1"
}
text_file() { # path text...
    mkdir -p "$(dirname "$1")"
    local path=$1; shift
    printf '%s\n' "$@" >"$path"
}

make_game() {
    local v=$versions/1000
    text_file "$v/DAz.exe" '#!/bin/sh' 'echo "the demo game would start here: $*"'
    chmod +x "$v/DAz.exe"
    text_file "$v/config/game.ini" '[game]' 'version=1000' 'language=en'
    random_file "$v/data/textures/terrain.pak" 1536
    random_file "$v/data/textures/units/infantry.pak" 768
    random_file "$v/data/sound fx.pak" 1024
    random_file "$v/data/maps/start.map" 256

    cp -a "$versions/1000" "$versions/1001"
    v=$versions/1001
    text_file "$v/config/game.ini" '[game]' 'version=1001' 'language=en'
    random_file "$v/data/textures/terrain.pak" 1536
    random_file "$v/data/maps/desert/dunes.map" 512

    cp -a "$versions/1001" "$versions/1002"
    v=$versions/1002
    text_file "$v/config/game.ini" '[game]' 'version=1002' 'language=en'
    random_file "$v/data/sound fx.pak" 1280
    random_file "$v/data/textures/units/cavalry.pak" 640

    cp -a "$versions/1002" "$versions/1003"
    v=$versions/1003
    text_file "$v/config/game.ini" '[game]' 'version=1003' 'language=en'
    random_file "$v/data/maps/desert/oasis.map" 384
    text_file "$v/readme.txt" 'Demo game, version 1003.'
}

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

version_record() { # version -> 4 bytes, little-endian 3 x version + 27
    python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<i", 3 * int(sys.argv[1]) + 27))' "$1"
}

run_launcher() { # install dir
    local window=$build/app/window/launcher
    if { [ "${LAUNCHER_DEMO_WINDOW:-}" = 1 ] || [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; } && [ -x "$window" ]; then
        # The window finds its files next to its own program file, and is
        # started the way the game's start program starts it.
        cp "$window" "$1/launcher"
        echo "(the launcher window is open: press Game Start when the update is complete, or close it)"
        "$1/launcher" /user=demo /mode=49 || true
        return 0
    fi
    if [ -x "$window" ]; then
        echo "(no display: updating with launcher-console; to watch the window, run ./run demo on a desktop,"
        echo " or see docs/window-updating.png and docs/window-ready.png, made by docs/make_screenshots.sh)"
    fi
    "$console" --install-dir "$1"
}

echo "== making a demo game with versions 1000 to 1003 in $versions"
make_game

port=$(free_port)
url="http://127.0.0.1:$port/"
echo "== publishing to $server_dir"
"$patchtool" publish --versions "$versions" --out "$server_dir" --server-url "$url" \
    --server-name "Demo Server"

echo "== serving $server_dir"
"$patchtool" serve "$server_dir" --port "$port" >"$work/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do
    grep -q "^serving" "$work/serve.log" 2>/dev/null && break
    sleep 0.1
done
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
expected=$("$patchtool" decode "$list" | tail -n +2 | tr -d '\r' | awk -F'\t' 'NF >= 2 { gsub("@", " ", $1); print $2 "  " $1 }')
count=$(printf '%s\n' "$expected" | grep -c .)
if (cd "$install" && printf '%s\n' "$expected" | md5sum --quiet -c -); then
    match="all $count listed files match the check list (md5sum)"
else
    match="some listed files differ from the check list"
    [ "$status" != 0 ] || status=1
fi
version=$(python3 -c 'import struct, sys; print((struct.unpack("<i", open(sys.argv[1], "rb").read(4))[0] - 27) // 3)' "$install/vtm.brn")
echo
echo "installation: $install (version $version)"
echo "$match"
exit "$status"
