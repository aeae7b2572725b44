#!/usr/bin/env bash
# Renders the README screenshots of the launcher window: a small game with a
# few versions is published and served on 127.0.0.1 (notice page included),
# and the window updates a fresh installation on the offscreen platform,
# saving itself mid-update and when ready.
#
#   bash docs/make_screenshots.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?build directory}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
patchtool=$build/tools/patchtool
driver=$build/bench/window/window_bench
for tool in "$patchtool" "$driver"; do
    [ -x "$tool" ] || { echo "make_screenshots: $tool is not built" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-shots.XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

mkdir -p "$work/versions/1000"
echo base >"$work/versions/1000/readme.txt"
for i in 1 2 3; do
    v=$((1000 + i))
    cp -al "$work/versions/$((v - 1))" "$work/versions/$v"
    mkdir -p "$work/versions/$v/data/pack$i"
    head -c 12000000 /dev/urandom >"$work/versions/$v/data/pack$i/noise.bin"
done
port=$(free_port)
"$patchtool" publish --versions "$work/versions" --out "$work/server" \
    --server-url "http://127.0.0.1:$port/" >/dev/null
echo 0 >"$work/server/CheckFiles/CheckOn.txt"
"$patchtool" serve "$work/server" --port "$port" >"$work/serve.log" 2>&1 &
pids+=($!)

# The notice page, served with an HTML content type.
mkdir -p "$work/web"
cp "$here/notice.html" "$work/web/"
web_port=$(free_port)
(cd "$work/web" && exec python3 -m http.server "$web_port" --bind 127.0.0.1) >/dev/null 2>&1 &
pids+=($!)
sleep 1

mkdir -p "$work/install"
printf 'http://127.0.0.1:%s/\r\nhttp://127.0.0.1:%s/notice.html\r\nMorvi Demo Server\r\n' \
    "$port" "$web_port" >"$work/UpdateUrl.txt"
"$patchtool" encode "$work/UpdateUrl.txt" "$work/install/UpdateUrl.ten"
python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<i", 3 * 1000 + 27))' \
    >"$work/install/vtm.brn"

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_RUNTIME_DIR=$work/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$driver" --install-dir "$work/install" --shot-mid "$here/window-updating.png" \
    --shot-ready "$here/window-ready.png" >/dev/null 2>&1
echo "wrote $here/window-updating.png and $here/window-ready.png"
