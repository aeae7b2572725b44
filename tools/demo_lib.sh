# Pieces shared by tools/demo.sh and tools/soak.sh: a small demo game with
# versions 1000 to 1003, publishing it, serving it on 127.0.0.1 and reading
# the check list and the version record. Sourced, not run.

# find_tools NAME BUILD_DIR, or find_tools NAME --installed BIN_DIR: sets
# patchtool, console and window (the window launcher, which may be missing)
# from a build tree or from the directory of the installed programs, or ends
# the script when the first two or 7zz are missing.
find_tools() {
    if [ "$2" = --installed ]; then
        patchtool=$3/patchtool
        console=$3/launcher-console
        window=$3/launcher
    else
        patchtool=$2/tools/patchtool
        console=$2/app/console/launcher-console
        window=$2/app/window/launcher
    fi
    for tool in "$patchtool" "$console"; do
        [ -x "$tool" ] || { echo "$1: $tool is not built" >&2; exit 1; }
    done
    command -v 7zz >/dev/null || { echo "$1: 7zz is missing (./run deps)" >&2; exit 1; }
}

random_file() { # path size_kb
    mkdir -p "$(dirname "$1")"
    head -c "$(($2 * 1024))" /dev/urandom >"$1"
}
text_file() { # path text...
    mkdir -p "$(dirname "$1")"
    local path=$1; shift
    printf '%s\n' "$@" >"$path"
}

# make_game VERSIONS_DIR [BIG_MB]: the game trees 1000 to 1003, each a copy of
# the one before with some files changed or added. With BIG_MB, version 1001
# adds a file of that many MiB and 1003 replaces it, so archives take a while
# to download and to unpack.
make_game() {
    local versions=$1 big_mb=${2:-0}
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
    [ "$big_mb" -gt 0 ] && random_file "$v/data/movies/intro.pak" $((big_mb * 1024))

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
    [ "$big_mb" -gt 0 ] && random_file "$v/data/movies/intro.pak" $((big_mb * 1024))
    return 0
}

# publish_and_serve PATCHTOOL VERSIONS_DIR SERVER_DIR LOG: publishes the
# versions with `patchtool publish`, then serves them with `patchtool serve`
# on a port the kernel picks. Sets server_pid and url; the caller stops the
# server (kill "$server_pid").
publish_and_serve() {
    local patchtool=$1 versions=$2 server_dir=$3 log=$4
    # The published files name the server's URL, which is known only once the
    # server has a port: publish for a placeholder port, start the server,
    # then publish again for the port it got.
    "$patchtool" serve "$server_dir" --port 0 >"$log" 2>&1 &
    server_pid=$!
    local line=""
    for _ in $(seq 100); do
        line=$(grep -m 1 "^serving" "$log" 2>/dev/null) && break
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    url=$(printf '%s\n' "$line" | grep -o 'http://127\.0\.0\.1:[0-9]*/' | head -1)
    if [ -z "$url" ]; then
        echo "demo: the server did not start:" >&2
        cat "$log" >&2
        return 1
    fi
    "$patchtool" publish --versions "$versions" --out "$server_dir" --server-url "$url" \
        --server-name "Demo Server"
}

version_record() { # version -> 4 bytes, little-endian 3 x version + 27
    python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<i", 3 * int(sys.argv[1]) + 27))' "$1"
}

# read_version_record FILE: the version, or nothing when the record is not
# exactly 4 bytes.
read_version_record() {
    python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
if len(data) == 4:
    print(int((struct.unpack("<i", data)[0] - 27) / 3))' "$1" 2>/dev/null
}

# check_list_md5 PATCHTOOL LIST: the decoded check list as md5sum -c lines.
check_list_md5() {
    "$1" decode "$2" | tail -n +2 | tr -d '\r' | awk -F'\t' 'NF >= 2 { gsub("@", " ", $1); print $2 "  " $1 }'
}
