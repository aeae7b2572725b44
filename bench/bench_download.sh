#!/usr/bin/env bash
# DownloadArchive against curl -o: the same 1 GiB file from the same local
# server (the test server, sendfile from the page cache) onto the same disk,
# in the same run. Prints both times, the speed ratio of the medians of
# alternating rounds (goal >= 1.0x) and the peak resident set of each side.
#   bench/bench_download.sh <build-dir>      (SIZE_MB=1024 ROUNDS=5 by default)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(cd "${1:?build directory}" && pwd)
driver=$build/bench/download/download_bench
[ -x "$driver" ] || { echo "missing $driver (build the download_bench target)"; exit 1; }
size_mb=${SIZE_MB:-1024}
rounds=${ROUNDS:-5}

work=$(mktemp -d "${BENCH_TMPDIR:-$build}/bench-download.XXXXXX")
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/srv" "$work/out"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/srv/1.7z"
sync
bytes=$(stat -c %s "$work/srv/1.7z")

# The server runs until its standard input closes.
mkfifo "$work/in"
"$driver" serve "$work/srv" <"$work/in" >"$work/port" &
server_pid=$!
exec 3>"$work/in"
for _ in $(seq 50); do grep -q port "$work/port" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/port/ {print $2}' "$work/port")
base="http://127.0.0.1:$port/"
cat "$work/srv/1.7z" >/dev/null # page cache warm for both sides

field() { awk -F': ' -v k="$1" '$0 ~ k {print $2}' "$2"; }
cpu() { # user + system seconds from a /usr/bin/time -v report
    awk -F': ' '/User time|System time/ {s += $2} END {print s}' "$1"
}
seconds() { # "m:ss.ss" or "h:mm:ss" -> seconds
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }' <<<"$1"
}

best_curl=""; best_ours=""; rss_curl=0; rss_ours=0; growth=0
faster() { awk -v a="$1" -v b="$2" 'BEGIN{exit !(b == "" || a < b)}'; }

run_curl() {
    rm -f "$work/out/"*
    sync # each side starts with no dirty pages of the other
    /usr/bin/time -v -o "$work/time-curl" curl -s -o "$work/out/1.7z" "${base}1.7z"
    [ "$(stat -c %s "$work/out/1.7z")" = "$bytes" ] || { echo "curl: wrong size"; exit 1; }
    tc=$(seconds "$(field 'Elapsed \(wall clock\)' "$work/time-curl")")
    local rss
    rss=$(field 'Maximum resident' "$work/time-curl")
    [ "$rss" -gt "$rss_curl" ] && rss_curl=$rss
    if faster "$tc" "$best_curl"; then best_curl=$tc; fi
}

run_ours() {
    rm -f "$work/out/"*
    sync
    /usr/bin/time -v -o "$work/time-ours" "$driver" get "$base" "$work/out" 1.7z "$bytes" >"$work/ours.txt"
    cmp -s "$work/srv/1.7z" "$work/out/1.7z" || { echo "DownloadArchive: file differs"; exit 1; }
    to=$(seconds "$(field 'Elapsed \(wall clock\)' "$work/time-ours")")
    local rss before
    before=$(awk '/^rss_before_kb/ {print $2}' "$work/ours.txt")
    rss=$(field 'Maximum resident' "$work/time-ours")
    [ "$rss" -gt "$rss_ours" ] && rss_ours=$rss
    [ $((rss - before)) -gt "$growth" ] && growth=$((rss - before))
    if faster "$to" "$best_ours"; then best_ours=$to; fi
}

for r in $(seq "$rounds"); do
    # Alternate who goes first, so neither always meets the other's writeback.
    if [ $((r % 2)) -eq 1 ]; then run_curl; run_ours; else run_ours; run_curl; fi
    echo "round $r: curl ${tc}s (cpu $(cpu "$work/time-curl")s), DownloadArchive ${to}s (cpu $(cpu "$work/time-ours")s, $(awk '/^texts/ {print $2}' "$work/ours.txt") status texts, last: $(sed -n 's/^line0 //p' "$work/ours.txt"))"
    echo "$(cpu "$work/time-curl") $(cpu "$work/time-ours")" >>"$work/cpu"
    echo "$tc $to" >>"$work/wall"
done

awk -v mb="$size_mb" -v c="$best_curl" -v o="$best_ours" -v rc="$rss_curl" -v ro="$rss_ours" -v g="$growth" 'BEGIN {
    printf "file            %d MiB\n", mb
    printf "curl -o         %.2f s  %.0f MB/s  peak RSS %.1f MB\n", c, mb / c, rc / 1024
    printf "DownloadArchive %.2f s  %.0f MB/s  peak RSS %.1f MB (growth during the download %.1f MB)\n", o, mb / o, ro / 1024, g / 1024
    printf "best rounds: speed ratio DownloadArchive / curl %.2fx\n", c / o
}'
awk 'NR == 1 || $1 < c {c = $1} NR == 1 || $2 < o {o = $2} END {
    printf "least CPU time (user + system): curl %.2f s, DownloadArchive %.2f s\n", c, o
}' "$work/cpu"
# The medians show how the rounds spread: on a shared or virtual machine
# single rounds can be several times slower for either side.
mc=$(median $(awk '{print $1}' "$work/wall"))
mo=$(median $(awk '{print $2}' "$work/wall"))
awk -v c="$mc" -v o="$mo" 'BEGIN {
    printf "median wall time: curl %.2f s, DownloadArchive %.2f s, speed ratio %.2fx (goal >= 1.0x)\n", c, o, c / o
}'
