#!/usr/bin/env bash
# The cost of signed releases: the same full update (about 300 MB of patch
# archives from a local static server) once from a tree published without a
# key and once from the same trees published with --sign-key, whose
# installation carries the release key and so checks the manifest and hashes
# every archive and check file as it downloads. Both sides also run the file
# verification. Alternating rounds; prints the medians of the wall times
# and their ratio (target: signed / unsigned <= 1.03), and the same for the
# launcher's CPU time (user + system), which a busy machine disturbs less.
#
#   bash bench/bench_signing.sh BUILD_DIR
# BENCH_SIGNING_MB (default 300) sets the batch size, BENCH_SIGNING_ROUNDS
# (default 5) the number of rounds. The archives come from nginx, set up as a
# patch server usually is (sendfile, kept-alive connections);
# BENCH_SIGNING_SERVER=patchtool serves them with `patchtool serve` instead,
# which copies every byte through user space and so takes CPU time from the
# launcher on a small machine.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

update_tools bench_signing "${1:-}"
total_mb=${BENCH_SIGNING_MB:-300}
rounds=${BENCH_SIGNING_ROUNDS:-5}
archives=6
per_mb=$((total_mb / archives))

make_workdir bench-signing
echo "making $archives archives of about $per_mb MB each in $work"
make_version_trees "$work/versions" "$archives" $((per_mb * 1024 * 1024)) $((per_mb * 256 * 1024)) 20

mkdir -p "$work/root"
case "${BENCH_SIGNING_SERVER:-nginx}" in
nginx)
    start_nginx "$work/root"
    url=$nginx_url
    ;;
patchtool)
    port=$(free_port)
    url="http://127.0.0.1:$port/"
    ;;
*)
    echo "bench_signing: BENCH_SIGNING_SERVER is nginx or patchtool" >&2
    exit 1
    ;;
esac
# Both trees under one server: plain/ and signed/ below its root. Both keep
# the file verification on (CheckOn.txt "1", as publish writes it), so both
# sides also check every installed file: the signed side's CheckOn.txt is
# part of what it signed.
"$patchtool" publish --versions "$work/versions" --out "$work/root/plain" \
    --server-url "${url}plain/" >/dev/null
"$patchtool" keygen --out "$work/release.key" >/dev/null
"$patchtool" publish --versions "$work/versions" --out "$work/root/signed" \
    --server-url "${url}signed/" --sign-key "$work/release.key" >/dev/null
"$patchtool" verify --key "$work/release.key.pub" "$work/root/signed" >/dev/null

if [ "${BENCH_SIGNING_SERVER:-nginx}" = patchtool ]; then
    "$patchtool" serve "$work/root" --port "$port" >"$work/serve.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do grep -q "^serving" "$work/serve.log" 2>/dev/null && break; sleep 0.1; done
fi
echo "server: ${BENCH_SIGNING_SERVER:-nginx} at $url"
batch_bytes=$(cat "$work/root/plain/"*.7z | wc -c)
echo "batch: $archives archives, $((batch_bytes / 1048576)) MB"

run_side() { # plain|signed -> "wall-seconds cpu-seconds"
    local dir=$work/install-$1 wall
    fresh_install "$dir" "$work/root/$1"
    sync
    wall=$(timed_console "$dir") || exit 1
    echo "$wall $(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time.txt")"
}

plain=()
signed=()
plain_cpu=()
signed_cpu=()
for r in $(seq 1 "$rounds"); do
    # Each side goes first in every other round, so neither gains from order.
    if [ $((r % 2)) -eq 1 ]; then
        po=$(run_side plain)
        so=$(run_side signed)
    else
        so=$(run_side signed)
        po=$(run_side plain)
    fi
    read -r p pc <<<"$po"
    read -r s sc <<<"$so"
    printf 'round %d: unsigned %.2f s (cpu %.2f s), signed %.2f s (cpu %.2f s)\n' "$r" "$p" "$pc" "$s" "$sc"
    plain+=("$p")
    signed+=("$s")
    plain_cpu+=("$pc")
    signed_cpu+=("$sc")
done

if ! diff -r -q -x vtm.brn -x vtm.stamp -x UpdateUrl.ten "$work/install-plain" "$work/install-signed" >/dev/null; then
    echo "bench_signing: the two installations differ" >&2
    exit 1
fi
[ -f "$work/install-signed/vtm.stamp" ] || { echo "bench_signing: the signed run did not check a manifest" >&2; exit 1; }

mp=$(median "${plain[@]}")
ms=$(median "${signed[@]}")
mpc=$(median "${plain_cpu[@]}")
msc=$(median "${signed_cpu[@]}")
printf 'update of %d MB: unsigned %.2f s, signed %.2f s (medians of %d), ratio %.3f (target <= 1.03)\n' \
    "$((batch_bytes / 1048576))" "$mp" "$ms" "$rounds" "$(awk -v a="$ms" -v b="$mp" 'BEGIN { print a / b }')"
printf 'launcher cpu time: unsigned %.2f s, signed %.2f s (medians), ratio %.3f\n' \
    "$mpc" "$msc" "$(awk -v a="$msc" -v b="$mpc" 'BEGIN { print a / b }')"
