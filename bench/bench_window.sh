#!/usr/bin/env bash
# The launcher window against launcher-console, in the same run, over
# alternating rounds (which side goes first changes every round; medians
# count):
#  (a) one whole update (a batch of patch archives from a local static
#      server) in the window on the offscreen platform against
#      launcher-console doing the same update, each timed from its worker's
#      start to its result (target: window / console <= 1.05);
#  (b) the first paint of the window after the program starts, without a
#      notice page (target <= 0.3 s); once more with a local notice page;
#  (c) an update dominated by unpacking (archives of highly compressible
#      data: little to download, much to write), wall and CPU time of the
#      window against the console (target: the window costs no more).
#
#   bash bench/bench_window.sh BUILD_DIR
# BENCH_WINDOW_MB (default 600: game data of which half compresses away,
# about 300 MB of archives) sets the batch of (a); BENCH_WINDOW_UNPACK_MB
# (default 600, almost all of it compressible) the batch of (c);
# BENCH_WINDOW_ROUNDS (default 6) the rounds. On this kind of machine the
# run that comes second in a round is often the slower one (measured: the
# second unpacking run took up to three times the CPU time of the first for
# the same work), so the count is made even: each side comes second equally
# often, and the order cannot tip the medians.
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
unpack_mb=${BENCH_WINDOW_UNPACK_MB:-600}
rounds=${BENCH_WINDOW_ROUNDS:-6}
rounds=$(((rounds + 1) / 2 * 2))
archives=6
per_mb=$((total_mb / archives))
unpack_per_mb=$((unpack_mb / archives))

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/bench-window-xdg.XXXXXX)}
chmod 700 "$XDG_RUNTIME_DIR"
unset VELREPORT_URL

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-window.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# serve_batch NAME NOISE_BYTES TEXT_BYTES: publishes and serves a batch of
# $archives archives; sets $url_NAME.
serve_batch() {
    local name=$1 port
    make_version_trees "$work/versions-$name" "$archives" "$2" "$3" 0
    port=$(free_port)
    "$patchtool" publish --versions "$work/versions-$name" --out "$work/server-$name" \
        --server-url "http://127.0.0.1:$port/" --server-name "Bench Server" >/dev/null
    echo 0 >"$work/server-$name/CheckFiles/CheckOn.txt"
    "$patchtool" serve "$work/server-$name" --port "$port" >"$work/serve-$name.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do grep -q "^serving" "$work/serve-$name.log" 2>/dev/null && break; sleep 0.1; done
    rm -rf "$work/versions-$name"
    printf -v "url_$name" '%s' "http://127.0.0.1:$port/"
    echo "batch $name: $archives archives, $(($(cat "$work/server-$name/"*.7z | wc -c) / 1048576)) MB to download," \
        "$(((${2} + ${3}) * archives / 1048576)) MB to write"
}
serve_batch update $((per_mb * 512 * 1024)) $((per_mb * 512 * 1024))
serve_batch unpack $((unpack_per_mb * 1024 * 1024 / 50)) $((unpack_per_mb * 1024 * 1024 * 49 / 50))

# A notice page served as HTML, for the first paint with a page to wait for.
mkdir -p "$work/web"
echo '<html><body style="background:#1b1f45;color:#f0ece0">Notice</body></html>' >"$work/web/notice.html"
web_port=$(free_port)
(cd "$work/web" && exec python3 -m http.server "$web_port" --bind 127.0.0.1) >/dev/null 2>&1 &
pids+=($!)

install_for() { # dir batch [notice-url]
    rm -rf "$1"
    mkdir -p "$1"
    if [ -n "${3:-}" ]; then
        local url_var=url_$2
        printf '%s\r\n%s\r\n%s\r\n' "${!url_var}" "$3" "Bench Server" >"$work/UpdateUrl.txt"
        "$patchtool" encode "$work/UpdateUrl.txt" "$1/UpdateUrl.ten"
    else
        cp "$work/server-$2/UpdateUrl.ten" "$1/"
    fi
    python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<i", 3 * 1000 + 27))' >"$1/vtm.brn"
}

now_ms() { date +%s%3N; }

# The console timed like the window: from the worker's first status to the
# result line (its --json lines are flushed one by one), and the CPU time the
# process spent in between (from /proc, in clock ticks).
run_console() { # batch -> "seconds cpu-seconds"
    local dir=$work/install-$1
    install_for "$dir" "$1"
    sync
    python3 - "$console" "$dir" "$work/console.out" <<'EOF' || exit 1
import os, subprocess, sys, time
console, install, out = sys.argv[1:4]
tick = os.sysconf("SC_CLK_TCK")
def cpu(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick
proc = subprocess.Popen([console, "--json", "--install-dir", install],
                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
first = last = None
completed = False
with open(out, "wb") as log:
    for line in proc.stdout:
        now = time.monotonic()
        if first is None:
            first = (now, cpu(proc.pid))
        if b'"type":"result"' in line:
            last = (now, cpu(proc.pid))
            completed = b'"result":"completed"' in line
        log.write(line)
proc.wait()
if not completed:
    sys.stderr.write("bench_window: launcher-console did not complete\n")
    sys.stderr.write(open(out, errors="replace").read())
    sys.exit(1)
print(f"{last[0] - first[0]:.3f} {last[1] - first[1]:.3f}")
EOF
}

# The window from its worker's start to the worker's return (the console's
# result line comes when its worker has returned, too); the time until the
# window's UI thread saw the end is kept as a fourth figure.
run_window() { # batch [notice-url] -> "update-seconds first-paint-seconds cpu-seconds ui-seconds"
    local dir=$work/install-$1 start
    install_for "$dir" "$1" "${2:-}"
    sync
    start=$(now_ms)
    "$driver" --install-dir "$dir" >"$work/window.out" 2>"$work/window.err" || true
    grep -q "result: completed" "$work/window.out" || {
        echo "bench_window: the window did not complete" >&2; cat "$work/window.out" "$work/window.err" >&2; exit 1; }
    local paint worker done cpu ui
    paint=$(sed -n 's/^first_paint_ms=//p' "$work/window.out")
    ui=$(sed -n 's/^ui_done_ms=//p' "$work/window.out")
    worker=$(sed -n 's/^worker_start_ms=//p' "$work/window.out")
    done=$(sed -n 's/^update_done_ms=//p' "$work/window.out")
    cpu=$(sed -n 's/^update_cpu_ms=//p' "$work/window.out")
    awk -v d="$done" -v w="$worker" -v p="$paint" -v s="$start" -v c="$cpu" -v u="$ui" \
        'BEGIN { printf "%.3f %.3f %.3f %.3f\n", (d - w) / 1000, (p - s) / 1000, c / 1000, (u - w) / 1000 }'
}

# Both sides install into the same directory, one after the other, so that
# neither keeps a directory (and a place on the disk) of its own. The two
# trees are compared by their contents after the rounds instead.
tree_sum() { # dir
    (cd "$1" && find . -type f ! -name vtm.brn ! -name UpdateUrl.ten ! -name CheckFileListW.ten -print0 |
        sort -z | xargs -0 md5sum | md5sum)
}

same_installations() { # batch
    local console_sum
    run_console "$1" >/dev/null
    console_sum=$(tree_sum "$work/install-$1")
    run_window "$1" >/dev/null
    [ "$console_sum" = "$(tree_sum "$work/install-$1")" ] || {
        echo "bench_window: the two installations of batch $1 differ" >&2; exit 1; }
}

w_update=() w_ui=() c_update=() paints=() w_unpack=() c_unpack=() w_cpu=() c_cpu=()
for r in $(seq 1 "$rounds"); do
    # Alternate which side goes first, so neither always inherits the
    # other's page-cache and write-back state.
    if [ $((r % 2)) -eq 1 ]; then
        read -r c _ < <(run_console update)
        read -r w p _ wui < <(run_window update)
        read -r cu ccpu < <(run_console unpack)
        read -r wu _ wcpu _ < <(run_window unpack)
    else
        read -r w p _ wui < <(run_window update)
        read -r c _ < <(run_console update)
        read -r wu _ wcpu _ < <(run_window unpack)
        read -r cu ccpu < <(run_console unpack)
    fi
    printf 'round %d: update window %.2f s (its UI thread saw the end at %.2f s), console %.2f s; first paint %.3f s; unpack window %.2f s (cpu %.2f s), console %.2f s (cpu %.2f s)\n' \
        "$r" "$w" "$wui" "$c" "$p" "$wu" "$wcpu" "$cu" "$ccpu"
    w_update+=("$w") c_update+=("$c") paints+=("$p") w_ui+=("$wui")
    w_unpack+=("$wu") c_unpack+=("$cu") w_cpu+=("$wcpu") c_cpu+=("$ccpu")
done
same_installations update
same_installations unpack
read -r _ notice_paint _ < <(run_window update "http://127.0.0.1:$web_port/notice.html")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
mw=$(median "${w_update[@]}") mwui=$(median "${w_ui[@]}") mc=$(median "${c_update[@]}") mp=$(median "${paints[@]}")
mwu=$(median "${w_unpack[@]}") mcu=$(median "${c_unpack[@]}")
mwc=$(median "${w_cpu[@]}") mcc=$(median "${c_cpu[@]}")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews single rounds)"
echo "medians of $rounds alternating rounds:"
echo "(a) update, each from its worker's start: window $mw s, launcher-console $mc s, ratio $(ratio "$mw" "$mc") (target <= 1.05)"
echo "    the window's UI thread saw the end after $mwui s (ratio $(ratio "$mwui" "$mc"))"
echo "(b) first paint after start: $mp s without notice page (target <= 0.3 s); $notice_paint s with a local notice page (one run)"
echo "(c) unpacking-dominated update: window $mwu s, launcher-console $mcu s, wall ratio $(ratio "$mwu" "$mcu");" \
    "cpu window $mwc s, launcher-console $mcc s, cpu ratio $(ratio "$mwc" "$mcc") (target: the window costs no more, <= 1.00)"
