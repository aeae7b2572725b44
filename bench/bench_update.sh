#!/usr/bin/env bash
# The whole update against doing it by hand: launcher-console against a
# shell loop of `curl -o` + `7zz x` + `rm` per archive, over the same three
# archives served by nginx on 127.0.0.1. Each archive holds one version's new
# files, 60 MB of random data and 45 MB of text, and is made by 7zz, once
# with -mx1 and once at its default settings, as operators make them.
# Rounds alternate which side goes first; the medians count. Prints both
# medians, their ratio (goal <= 0.80) and the launcher's peak RSS (goal
# <= 64 MB), and the CPU time of each side.
#
#   bash bench/bench_update.sh BUILD_DIR
# BENCH_UPDATE_ROUNDS (default 5) sets the rounds per archive kind;
# BENCH_UPDATE_NOISE_MB and BENCH_UPDATE_TEXT_MB (60, 45) the sizes per
# version; BENCH_UPDATE_KINDS ("mx1 default") which archives are measured.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

update_tools bench_update "${1:-}"
rounds=${BENCH_UPDATE_ROUNDS:-5}
noise_mb=${BENCH_UPDATE_NOISE_MB:-60}
text_mb=${BENCH_UPDATE_TEXT_MB:-45}
kinds=${BENCH_UPDATE_KINDS:-mx1 default}
archives=3
command -v 7zz >/dev/null || { echo "bench_update: 7zz is not installed" >&2; exit 1; }

make_workdir bench-update
root=$work/root
mkdir -p "$root"
start_nginx "$root"

# Each version's new files, once for all kinds of archive.
echo "making $archives versions of $noise_mb MB random data and $text_mb MB text in $work"
for i in $(seq 1 $archives); do
    d=$work/content/$((1000 + i))/data/pack$i
    mkdir -p "$d"
    head -c $((noise_mb * 1048576)) /dev/urandom >"$d/noise.bin"
    yes "map tile $i row data 0123456789 abcdefghijklmnopqrstuvwxyz" |
        head -c $((text_mb * 1048576)) >"$d/tiles.txt" || true
done

# A published site per kind (control files from patchtool), its archives
# replaced by 7zz's.
mkdir -p "$work/versions"
for v in $(seq 1000 $((1000 + archives))); do
    mkdir -p "$work/versions/$v"
    echo "version $v" >"$work/versions/$v/readme.txt"
done
for kind in $kinds; do
    publish_site "$patchtool" "$work/versions" "$root/$kind" "$nginx_url$kind/"
    case $kind in
    mx1) options=(-mx1) ;;
    default) options=() ;;
    *) echo "bench_update: unknown archive kind $kind" >&2; exit 1 ;;
    esac
    for i in $(seq 1 $archives); do
        v=$((1000 + i))
        rm -f "$root/$kind/$v.7z"
        (cd "$work/content/$v" && 7zz a -bso0 -bsp0 "${options[@]}" "$root/$kind/$v.7z" data >/dev/null)
    done
done

now() { date +%s.%N; }

run_launcher() { # KIND -> seconds; peak RSS (kB) into $work/rss, CPU into $work/cpu-s
    local dir=$work/install-launcher
    fresh_install "$dir" "$root/$1"
    sync
    timed_console "$dir"
    awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt" >"$work/cpu-s"
}

run_peer() { # KIND -> seconds; curl + 7zz x + rm per archive into a fresh directory
    local dir=$work/install-peer url=$nginx_url$1/ v
    fresh_install "$dir" "$root/$1"
    sync
    /usr/bin/time -f '%U %S' -o "$work/peer-cpu" bash -c '
        dir=$1; url=$2; archives=$3
        for i in $(seq 1 "$archives"); do
            v=$((1000 + i))
            curl -s -f -o "$dir/$v.7z" "$url$v.7z" || exit 1
            7zz x -y -bso0 -bsp0 -o"$dir" "$dir/$v.7z" || exit 1
            rm -f "$dir/$v.7z"
        done' peer "$dir" "$url" "$archives" &
    local pid=$! start end
    start=$(now)
    wait "$pid"
    end=$(now)
    awk '{ print $1 + $2 }' "$work/peer-cpu" >"$work/peer-cpu-s"
    awk -v a="$end" -v b="$start" 'BEGIN { print a - b }'
}

for kind in $kinds; do
    batch_bytes=$(cat "$root/$kind/"*.7z | wc -c)
    echo "== archives by 7zz ($kind): $archives archives, $((batch_bytes / 1048576)) MB"
    launcher_times=()
    peer_times=()
    launcher_cpu=()
    peer_cpu=()
    peak_rss=0
    for r in $(seq 1 "$rounds"); do
        # Alternate who goes first, so neither always meets the other's writeback.
        if [ $((r % 2)) -eq 1 ]; then
            p=$(run_peer "$kind")
            l=$(run_launcher "$kind")
        else
            l=$(run_launcher "$kind")
            p=$(run_peer "$kind")
        fi
        rss=$(cat "$work/rss")
        launcher_times+=("$l")
        peer_times+=("$p")
        launcher_cpu+=("$(cat "$work/cpu-s")")
        peer_cpu+=("$(cat "$work/peer-cpu-s")")
        printf 'round %d: launcher-console %.2f s (cpu %.2f s, peak RSS %d kB), curl + 7zz x %.2f s (cpu %.2f s)\n' \
            "$r" "$l" "$(cat "$work/cpu-s")" "$rss" "$p" "$(cat "$work/peer-cpu-s")"
        [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
    done

    # The installed trees must be the same.
    if ! diff -r -q -x vtm.brn -x UpdateUrl.ten "$work/install-launcher" "$work/install-peer" >/dev/null; then
        echo "bench_update: the two installations differ" >&2
        exit 1
    fi

    ml=$(median "${launcher_times[@]}")
    mp=$(median "${peer_times[@]}")
    printf 'update of %d MB (%s): median launcher-console %.2f s, curl + 7zz x %.2f s, ratio %.3f (goal <= 0.80)\n' \
        "$((batch_bytes / 1048576))" "$kind" "$ml" "$mp" "$(awk -v a="$ml" -v b="$mp" 'BEGIN { print a / b }')"
    printf 'median CPU time: launcher-console %.2f s, curl + 7zz x %.2f s\n' \
        "$(median "${launcher_cpu[@]}")" "$(median "${peer_cpu[@]}")"
    printf 'launcher-console peak RSS: %.1f MB (goal <= 64 MB)\n' "$(awk -v a="$peak_rss" 'BEGIN { print a / 1024 }')"
done
