#!/usr/bin/env bash
# Full update through a batch of patch archives (about 300 MB in all) from a
# local static server: launcher-console against curl downloads plus `7zz x`
# of the same archives, in the same run. Prints both times, their ratio and
# the peak RSS of launcher-console (targets: ratio <= 1.05, RSS <= 64 MB).
#
#   bash bench/bench_update.sh BUILD_DIR
# BENCH_UPDATE_MB (default 300) sets the batch size; BENCH_UPDATE_ROUNDS
# (default 3) how many alternating rounds are timed (the best of each counts).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

update_tools bench_update "${1:-}"
total_mb=${BENCH_UPDATE_MB:-300}
rounds=${BENCH_UPDATE_ROUNDS:-3}
archives=6
per_mb=$((total_mb / archives))

make_workdir bench-update

# Version trees: each later version adds a large incompressible data file, a
# compressible one (a quarter of its size) and a few small ones.
echo "making $archives archives of about $per_mb MB each in $work"
make_version_trees "$work/versions" "$archives" $((per_mb * 1024 * 1024)) $((per_mb * 256 * 1024)) 20

port=$(free_port)
url="http://127.0.0.1:$port/"
publish_site "$patchtool" "$work/versions" "$work/server" "$url"
"$patchtool" serve "$work/server" --port "$port" >"$work/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q "^serving" "$work/serve.log" 2>/dev/null && break; sleep 0.1; done
batch_bytes=$(cat "$work/server/"*.7z | wc -c)
echo "batch: $archives archives, $((batch_bytes / 1048576)) MB"

now() { date +%s.%N; }

run_launcher() { # -> seconds; peak RSS (kB) into $work/rss
    local dir=$work/install-launcher
    fresh_install "$dir" "$work/server"
    sync
    timed_console "$dir"
}

run_peer() { # curl + 7zz x of the same archives into a fresh directory
    local dir=$work/install-peer
    fresh_install "$dir" "$work/server"
    sync
    local start end
    start=$(now)
    for i in $(seq 1 $archives); do
        v=$((1000 + i))
        curl -s -f -o "$dir/$v.7z" "$url$v.7z"
        7zz x -y -bso0 -bsp0 -o"$dir" "$dir/$v.7z"
        rm -f "$dir/$v.7z"
    done
    end=$(now)
    awk -v a="$end" -v b="$start" 'BEGIN { print a - b }'
}

best_launcher=""
best_peer=""
peak_rss=0
for r in $(seq 1 "$rounds"); do
    p=$(run_peer)
    l=$(run_launcher)
    rss=$(cat "$work/rss")
    printf 'round %d: launcher-console %.2f s, curl + 7zz x %.2f s, launcher peak RSS %d kB\n' "$r" "$l" "$p" "$rss"
    best_launcher=$(awk -v a="$l" -v b="${best_launcher:-$l}" 'BEGIN { print (a < b ? a : b) }')
    best_peer=$(awk -v a="$p" -v b="${best_peer:-$p}" 'BEGIN { print (a < b ? a : b) }')
    [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
done

# The installed trees must be the same.
if ! diff -r -q -x vtm.brn -x UpdateUrl.ten "$work/install-launcher" "$work/install-peer" >/dev/null; then
    echo "bench_update: the two installations differ" >&2
    exit 1
fi

ratio=$(awk -v a="$best_launcher" -v b="$best_peer" 'BEGIN { print a / b }')
printf 'update of %d MB: launcher-console %.2f s, curl + 7zz x %.2f s, ratio %.3f (target <= 1.05)\n' \
    "$((batch_bytes / 1048576))" "$best_launcher" "$best_peer" "$ratio"
printf 'launcher-console peak RSS: %.1f MB (target <= 64 MB)\n' "$(awk -v a="$peak_rss" 'BEGIN { print a / 1024 }')"
