#!/usr/bin/env bash
# The launcher window against launcher-console, in the same run:
#  1. one whole update (a batch of patch archives from a local static server)
#     in the window on the offscreen platform, against launcher-console doing
#     the same update (target: window / console <= 1.10);
#  2. the first paint of the window after the program starts (target <= 1 s),
#     with and without a notice page on the local server.
#
#   bash bench/bench_window.sh BUILD_DIR
# BENCH_WINDOW_MB (default 600: game data of which half compresses away, about
# 300 MB of archives) sets the batch size; BENCH_WINDOW_ROUNDS (default 4)
# the rounds, alternating which side goes first (the best of each side
# counts). The window pays a fixed start-up of about 0.1 s (toolkit and web
# engine) that a smaller batch shows.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

build=$(cd "${1:?build directory}" && pwd)
patchtool=$build/tools/patchtool
console=$build/app/console/launcher-console
driver=$build/bench/window/window_bench
for tool in "$patchtool" "$console" "$driver"; do
    [ -x "$tool" ] || { echo "bench_window: $tool is not built" >&2; exit 1; }
done
total_mb=${BENCH_WINDOW_MB:-600}
rounds=${BENCH_WINDOW_ROUNDS:-4}
archives=6
per_mb=$((total_mb / archives))

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/bench-window-xdg.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"
unset VELREPORT_URL

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-window.XXXXXX")
server_pid=""
web_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    [ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

make_version_trees "$work/versions" "$archives" $((per_mb * 512 * 1024)) $((per_mb * 512 * 1024)) 0

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port/"
"$patchtool" publish --versions "$work/versions" --out "$work/server" --server-url "$url" \
    --server-name "Bench Server" >/dev/null
echo 0 >"$work/server/CheckFiles/CheckOn.txt"
"$patchtool" serve "$work/server" --port "$port" >"$work/serve.log" 2>&1 &
server_pid=$!
# A notice page served as HTML, for the first paint with a page to wait for.
mkdir -p "$work/web"
echo '<html><body style="background:#1b1f45;color:#f0ece0">Notice</body></html>' >"$work/web/notice.html"
web_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/web" && exec python3 -m http.server "$web_port" --bind 127.0.0.1) >/dev/null 2>&1 &
web_pid=$!
for _ in $(seq 50); do grep -q "^serving" "$work/serve.log" 2>/dev/null && break; sleep 0.1; done
echo "batch: $archives archives, $(($(cat "$work/server/"*.7z | wc -c) / 1048576)) MB"

fresh_install() { # dir [notice-url]; without one, the UpdateUrl.ten that publish wrote
    rm -rf "$1"
    mkdir -p "$1"
    if [ -n "${2:-}" ]; then
        printf '%s\r\n%s\r\n%s\r\n' "$url" "$2" "Bench Server" >"$work/UpdateUrl.txt"
        "$patchtool" encode "$work/UpdateUrl.txt" "$1/UpdateUrl.ten"
    else
        cp "$work/server/UpdateUrl.ten" "$1/"
    fi
    python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<i", 3 * 1000 + 27))' >"$1/vtm.brn"
}

now_ms() { date +%s%3N; }

run_console() { # -> seconds
    local dir=$work/install-console start end
    fresh_install "$dir"
    sync
    start=$(now_ms)
    "$console" --install-dir "$dir" >"$work/console.out" 2>&1 || true
    end=$(now_ms)
    tail -n 1 "$work/console.out" | grep -q "result: completed" || {
        echo "bench_window: launcher-console did not complete" >&2; cat "$work/console.out" >&2; exit 1; }
    awk -v a="$end" -v b="$start" 'BEGIN { print (a - b) / 1000 }'
}

run_window() { # [notice-url] -> "update-seconds first-paint-seconds"
    local dir=$work/install-window start
    fresh_install "$dir" "${1:-}"
    sync
    start=$(now_ms)
    "$driver" --install-dir "$dir" >"$work/window.out" 2>"$work/window.err" || true
    grep -q "result: completed" "$work/window.out" || {
        echo "bench_window: the window did not complete" >&2; cat "$work/window.out" "$work/window.err" >&2; exit 1; }
    local paint done
    paint=$(sed -n 's/^first_paint_ms=//p' "$work/window.out")
    done=$(sed -n 's/^update_done_ms=//p' "$work/window.out")
    awk -v d="$done" -v p="$paint" -v s="$start" 'BEGIN { printf "%.3f %.3f\n", (d - s) / 1000, (p - s) / 1000 }'
}

best_console=""
best_window=""
worst_paint=0
for r in $(seq 1 "$rounds"); do
    # Alternate which side goes first, so neither always inherits the
    # other's page-cache and write-back state.
    if [ $((r % 2)) -eq 1 ]; then
        c=$(run_console)
        read -r w p < <(run_window)
    else
        read -r w p < <(run_window)
        c=$(run_console)
    fi
    printf 'round %d: window %.2f s (first paint %.3f s), launcher-console %.2f s\n' "$r" "$w" "$p" "$c"
    best_console=$(awk -v a="$c" -v b="${best_console:-$c}" 'BEGIN { print (a < b ? a : b) }')
    best_window=$(awk -v a="$w" -v b="${best_window:-$w}" 'BEGIN { print (a < b ? a : b) }')
    worst_paint=$(awk -v a="$p" -v b="$worst_paint" 'BEGIN { print (a > b ? a : b) }')
done
read -r _ notice_paint < <(run_window "http://127.0.0.1:$web_port/notice.html")

if ! diff -r -q -x vtm.brn -x UpdateUrl.ten -x CheckFileListW.ten "$work/install-console" "$work/install-window" >/dev/null; then
    echo "bench_window: the two installations differ" >&2
    exit 1
fi
ratio=$(awk -v a="$best_window" -v b="$best_console" 'BEGIN { printf "%.3f", a / b }')
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews single rounds)"
echo "update: window $best_window s, launcher-console $best_console s, ratio $ratio (target <= 1.10)"
echo "first paint after start: worst $worst_paint s without notice page, $notice_paint s with a local notice page (target <= 1 s)"
