#!/usr/bin/env bash
# ExtractArchive against `7zz x` on the same ~200 MB mixed archive, in the
# same run: compressible text, random data and many small files. Both unpack
# into a fresh directory each round; rounds alternate so that both see the
# same machine state. Prints each side's median wall and CPU time and the
# ratios (ours / 7zz; target 1.02 or less for wall time). Progress is included:
# the driver's status surface receives every counter text and bar position.
#
# Usage: bench_extract.sh <build dir> [rounds]
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(cd "${1:?build directory}" && pwd)
rounds=${2:-5}
driver="$build/bench/extract/bench_extract_driver"
[ -x "$driver" ] || cmake --build "$build" --target bench_extract_driver >/dev/null
command -v 7zz >/dev/null || { echo "7zz not found (package 7zip)"; exit 1; }

# The archive is made once per build directory and reused.
data="$build/bench-extract-data"
archive="$data/mixed.7z"
if [ ! -s "$archive" ]; then
    rm -rf "$data"
    mkdir -p "$data/src"
    python3 - "$data/src" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261212)
words = ("patch launcher version server archive texture model sound level "
         "quest item map shader config player guild").split()
def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
        out.append(line); n += len(line)
    return "".join(out)[:size].encode()
# compressible text: 60 MB in 12 files
os.makedirs(f"{root}/text", exist_ok=True)
for i in range(12):
    open(f"{root}/text/part{i:02d}.txt", "wb").write(text(5 * 1024 * 1024))
# incompressible data: 100 MB in 5 files
os.makedirs(f"{root}/data", exist_ok=True)
for i in range(5):
    open(f"{root}/data/blob{i}.bin", "wb").write(os.urandom(20 * 1024 * 1024))
# many small files: about 40 MB in 6000 files over 60 directories
for i in range(6000):
    d = f"{root}/small/d{i % 60:02d}"
    os.makedirs(d, exist_ok=True)
    size = rng.randint(512, 13000)
    body = text(size) if i % 3 else os.urandom(size)
    open(f"{d}/f{i:05d}.dat", "wb").write(body)
PY
    (cd "$data/src" && 7zz a -bd -bso0 -bsp0 -mx=5 "$archive" . >/dev/null)
    rm -rf "$data/src"
fi
echo "archive: $archive ($(du -m "$archive" | cut -f1) MB packed, $(7zz l "$archive" | tail -1 | awk '{print int($3/1048576)}') MB unpacked)"

out="$data/out"
# "<wall> <cpu>" of one command, in seconds (cpu = user + sys of the process).
measure() {
    local TIMEFORMAT='%R %U %S' t
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
    awk '{printf "%.4f %.4f\n", $1, $2 + $3}' <<<"$t"
}
w_7zz=(); c_7zz=(); w_ours=(); c_ours=()
# One warm-up of each, not counted: the archive into the page cache.
rm -rf "$out" && 7zz x -bd -bso0 -bsp0 -y -o"$out" "$archive" >/dev/null
rm -rf "$out" && "$driver" "$archive" "$out" >/dev/null
for ((r = 1; r <= rounds; r++)); do
    rm -rf "$out"; sync
    read -r w c < <(measure 7zz x -bd -bso0 -bsp0 -y -o"$out" "$archive")
    w_7zz+=("$w"); c_7zz+=("$c")
    rm -rf "$out"; sync
    read -r w c < <(measure "$driver" "$archive" "$out")
    w_ours+=("$w"); c_ours+=("$c")
    printf 'round %d: 7zz x %.3f s (cpu %.3f), ExtractArchive %.3f s (cpu %.3f)\n' \
        "$r" "${w_7zz[-1]}" "${c_7zz[-1]}" "${w_ours[-1]}" "${c_ours[-1]}"
done
rm -rf "$out"
# The driver's own report of the last kind of run: code, final status text, progress calls.
"$driver" "$archive" "$out" | sed 's/^/last run: /'
rm -rf "$out"

minimum() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
mw_7zz=$(median "${w_7zz[@]}"); mw_ours=$(median "${w_ours[@]}")
mc_7zz=$(median "${c_7zz[@]}"); mc_ours=$(median "${c_ours[@]}")
printf 'median wall: 7zz x %.3f s, ExtractArchive %.3f s, ratio %s (target <= 1.02)\n' \
    "$mw_7zz" "$mw_ours" "$(ratio "$mw_ours" "$mw_7zz")"
printf 'fastest:     7zz x %.3f s, ExtractArchive %.3f s, ratio %s (least disturbed by other load)\n' \
    "$(minimum "${w_7zz[@]}")" "$(minimum "${w_ours[@]}")" \
    "$(ratio "$(minimum "${w_ours[@]}")" "$(minimum "${w_7zz[@]}")")"
printf 'median cpu:  7zz x %.3f s, ExtractArchive %.3f s, ratio %s\n' \
    "$mc_7zz" "$mc_ours" "$(ratio "$mc_ours" "$mc_7zz")"
