#!/usr/bin/env bash
# The launcher's file verification of a whole game tree with nothing to
# repair, against `md5sum` of the same files, in the same run: both read
# every file once and compute its MD5. The launcher side is a whole
# launcher-console run against a local server whose check list names every
# file of the installation (start-up, the check list download and the
# verification; no archive to fetch). The page cache is warm for both sides
# and rounds alternate; prints each side's median wall time, the speed-up
# (md5sum / launcher; goal >= 1.8 on two cores), each side's CPU time per GB
# and share of the cores, and the launcher's peak RSS. On a busy machine the
# CPU figures say more than the wall times.
#
#   bash bench/bench_verify.sh BUILD_DIR
# BENCH_VERIFY_MB (default 2048) sets the tree size, BENCH_VERIFY_FILES
# (default 2000) the file count, BENCH_VERIFY_ROUNDS (default 5) the rounds.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

update_tools bench_verify "${1:-}"
size_mb=${BENCH_VERIFY_MB:-2048}
files=${BENCH_VERIFY_FILES:-2000}
rounds=${BENCH_VERIFY_ROUNDS:-5}
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (package time)"; exit 1; }

make_workdir bench-verify

# Version 1000 is the tree, 1001 the same tree with a new readme: the
# installation is at 1001 and complete, so the run only verifies. Half the
# bytes in 8 large files, half in the rest, over 20 folders.
tree=$work/versions/1000
mkdir -p "$tree/data/big"
big=8
small=$((files - big - 1))
for i in $(seq "$big"); do head -c $((size_mb * 1048576 / 2 / big)) /dev/urandom >"$tree/data/big/pack $i.pak"; done
head -c $((size_mb * 1048576 / 2)) /dev/urandom >"$work/blob"
mkdir -p "$work/pieces"
split -a 5 -d -n "$small" "$work/blob" "$work/pieces/f"
rm "$work/blob"
i=0
for f in "$work/pieces"/f*; do
    d=$tree/data/small/d$((i % 20))
    mkdir -p "$d"
    mv "$f" "$d/"
    i=$((i + 1))
done
echo base >"$tree/readme.txt"
cp -al "$tree" "$work/versions/1001"
rm "$work/versions/1001/readme.txt"
echo "version 1001" >"$work/versions/1001/readme.txt"

port=$(free_port)
url="http://127.0.0.1:$port/"
"$patchtool" publish --versions "$work/versions" --out "$work/server" --server-url "$url" >/dev/null
"$patchtool" serve "$work/server" --port "$port" >"$work/serve.log" 2>&1 &
server_pid=$!
for _ in $(seq 50); do grep -q "^serving" "$work/serve.log" 2>/dev/null && break; sleep 0.1; done

install=$work/install
fresh_install "$install" "$work/server"
python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<i", 3 * 1001 + 27))' >"$install/vtm.brn"
cp -al "$work/versions/1001/." "$install/"
(cd "$install" && find . -type f ! -name vtm.brn ! -name UpdateUrl.ten ! -name CheckFileListW.ten -print0) >"$work/files.lst"
echo "tree: $(tr -cd '\0' <"$work/files.lst" | wc -c) files, $(du -sm "$work/versions/1001" | cut -f1) MB"

now() { date +%s.%N; }
run_launcher() { # -> seconds; peak RSS (kB) into $work/rss, CPU % into $work/cpu, CPU s into $work/cpus
    timed_console "$install"
    awk -F': ' '/(User|System) time \(seconds\)/ { t += $2 } END { print t }' "$work/time.txt" >"$work/cpus"
}
run_md5sum() { # -> seconds; CPU % into $work/cpu-md5sum, CPU s into $work/cpus-md5sum
    local start end
    start=$(now)
    (cd "$install" && /usr/bin/time -f '%P %U %S' -o "$work/time-md5sum" xargs -0 md5sum <"$work/files.lst" >/dev/null)
    end=$(now)
    awk '{ print $1 + 0 }' "$work/time-md5sum" >"$work/cpu-md5sum"
    awk '{ print $2 + $3 }' "$work/time-md5sum" >"$work/cpus-md5sum"
    awk -v a="$end" -v b="$start" 'BEGIN { print a - b }'
}

# Warm-up, not counted: every file into the page cache for both sides.
run_md5sum >/dev/null
run_launcher >/dev/null
grep -q "Check Files" "$work/launcher.out" || { echo "bench_verify: the launcher did not verify" >&2; exit 1; }
gb=$(du -sm "$install" | awk '{ print $1 / 1024 }')
t_launcher=(); t_md5sum=(); c_launcher=(); c_md5sum=(); peak_rss=0
for r in $(seq 1 "$rounds"); do
    m=$(run_md5sum)
    l=$(run_launcher)
    rss=$(cat "$work/rss")
    t_md5sum+=("$m"); t_launcher+=("$l")
    c_md5sum+=("$(cat "$work/cpus-md5sum")"); c_launcher+=("$(cat "$work/cpus")")
    [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
    printf 'round %d: md5sum %.3f s (CPU %.2f s, %d %%), launcher-console %.3f s (CPU %.2f s, %d %%, peak RSS %d kB)\n' \
        "$r" "$m" "$(cat "$work/cpus-md5sum")" "$(cat "$work/cpu-md5sum")" \
        "$l" "$(cat "$work/cpus")" "$(cat "$work/cpu")" "$rss"
done
mm=$(median "${t_md5sum[@]}"); ml=$(median "${t_launcher[@]}")
cm=$(median "${c_md5sum[@]}"); cl=$(median "${c_launcher[@]}")
printf 'median of %d alternating rounds: md5sum %.3f s, launcher-console %.3f s, speed-up %.2fx (goal >= 1.8 on two cores)\n' \
    "$rounds" "$mm" "$ml" "$(awk -v a="$mm" -v b="$ml" 'BEGIN { print a / b }')"
printf 'CPU time per GB (median): md5sum %.3f s, launcher-console %.3f s; cores busy: md5sum %.2f, launcher-console %.2f\n' \
    "$(awk -v c="$cm" -v g="$gb" 'BEGIN { print c / g }')" "$(awk -v c="$cl" -v g="$gb" 'BEGIN { print c / g }')" \
    "$(awk -v c="$cm" -v t="$mm" 'BEGIN { print c / t }')" "$(awk -v c="$cl" -v t="$ml" 'BEGIN { print c / t }')"
printf 'launcher-console peak RSS: %.1f MB; cores: %d\n' "$(awk -v a="$peak_rss" 'BEGIN { print a / 1024 }')" "$(nproc)"
