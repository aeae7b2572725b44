#!/usr/bin/env bash
# patchtool checklist against md5sum over the same game tree, in the same run:
# both read every file once and write its MD5. Checks that both agree on every
# digest, then times them side by side with hyperfine (which prints the ratio).
#   bench/bench_checklist.sh <build-dir>    (SIZE_MB=512 FILES=2000 RUNS=5 by default)
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
tool=$build/tools/patchtool
[ -x "$tool" ] || { echo "missing $tool (build the patchtool target)"; exit 1; }
size_mb=${SIZE_MB:-512}
files=${FILES:-2000}
runs=${RUNS:-5}

work=$(mktemp -d "${BENCH_TMPDIR:-$build}/bench-checklist.XXXXXX")
trap 'rm -rf "$work"' EXIT
tree=$work/game
mkdir -p "$tree/data/big" "$tree/data/small"
# Half the bytes in a few large files, half in many small ones.
big=8
big_kb=$((size_mb * 512 / big))
small_kb=$((size_mb * 512 / files))
[ "$small_kb" -gt 0 ] || small_kb=1
for i in $(seq "$big"); do head -c $((big_kb * 1024)) /dev/urandom >"$tree/data/big/pack $i.pak"; done
head -c $((small_kb * 1024 * files)) /dev/urandom >"$work/blob"
split -a 5 -d -b $((small_kb * 1024)) "$work/blob" "$tree/data/small/f"
rm "$work/blob"
find "$tree" -type f -exec cat {} + >/dev/null # page cache warm for both sides

# Same digests on both sides.
"$tool" checklist "$tree" "$work/list.ten" >/dev/null
"$tool" decode "$work/list.ten" | tail -n +2 | tr -d '\r' |
    awk -F'\t' '{ gsub("@", " ", $1); print $2 "  " $1 }' >"$work/ours.txt"
(cd "$tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' '\0' |
    xargs -0 md5sum) >"$work/theirs.txt"
cmp -s "$work/ours.txt" "$work/theirs.txt" || { echo "digests differ"; diff "$work/ours.txt" "$work/theirs.txt" | head; exit 1; }
echo "tree: $(find "$tree" -type f | wc -l) files, $(du -sm "$tree" | cut -f1) MB; digests agree"

hyperfine --warmup 1 --runs "$runs" -N \
    -n "md5sum" "bash -c 'find $tree -type f -print0 | xargs -0 md5sum >/dev/null'" \
    -n "patchtool checklist" "$tool checklist $tree $work/out.ten"
