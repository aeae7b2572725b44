#!/usr/bin/env bash
# ExtractArchive against `7zz x` on the same mixed archive, in the same run:
# compressible text, random data and many small files, packed by `7zz a` at
# its default settings and again with -mx1 (operators pack with their own
# settings, not only through patchtool). Both sides unpack into a fresh
# directory each round; rounds alternate so that both see the same machine
# state. Prints per archive each side's median wall and CPU time, the ratio
# (ours / 7zz; target 1.02 or less for wall time) and our peak RSS (target
# 64 MB or less). Progress is included: the driver's status surface receives
# every counter text and bar position.
#
# Usage: bench_extract.sh <build dir> [rounds]
#   BENCH_EXTRACT_MB (default 200) sets the unpacked size of the archives.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=$(cd "${1:?build directory}" && pwd)
rounds=${2:-5}
size_mb=${BENCH_EXTRACT_MB:-200}
driver="$build/bench/extract/bench_extract_driver"
[ -x "$driver" ] || cmake --build "$build" --target bench_extract_driver >/dev/null
command -v 7zz >/dev/null || { echo "7zz not found (package 7zip)"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (package time)"; exit 1; }

# The archives are made once per build directory and size, and reused.
data="$build/bench-extract-data/$size_mb"
if [ ! -s "$data/mx1.7z" ]; then
    rm -rf "$data"
    mkdir -p "$data/src"
    python3 - "$data/src" "$size_mb" <<'PY'
import os, random, sys
root, size_mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261212)
words = ("patch launcher version server archive texture model sound level "
         "quest item map shader config player guild").split()
def text(size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
        out.append(line); n += len(line)
    return "".join(out)[:size].encode()
mb = 1024 * 1024
# compressible text: 30 % in 12 files
os.makedirs(f"{root}/text", exist_ok=True)
for i in range(12):
    open(f"{root}/text/part{i:02d}.txt", "wb").write(text(size_mb * mb * 3 // 10 // 12))
# incompressible data: 50 % in 5 files
os.makedirs(f"{root}/data", exist_ok=True)
for i in range(5):
    open(f"{root}/data/blob{i}.bin", "wb").write(os.urandom(size_mb * mb // 2 // 5))
# many small files: 20 % in files of about 6.7 kB over 60 directories
for i in range(size_mb * mb // 5 // 6756):
    d = f"{root}/small/d{i % 60:02d}"
    os.makedirs(d, exist_ok=True)
    size = rng.randint(512, 13000)
    body = text(size) if i % 3 else os.urandom(size)
    open(f"{d}/f{i:05d}.dat", "wb").write(body)
PY
    (cd "$data/src" && 7zz a -bd -bso0 -bsp0 "$data/default.7z" . >/dev/null)
    (cd "$data/src" && 7zz a -bd -bso0 -bsp0 -mx1 "$data/mx1.7z" . >/dev/null)
    rm -rf "$data/src"
fi

out="$data/out"
# "<wall> <cpu> <peak RSS kB>" of one command (cpu = user + sys).
measure() {
    /usr/bin/time -f '%e %U %S %M' -o "$data/time.txt" "$@" >/dev/null 2>&1
    awk '{printf "%.4f %.4f %d\n", $1, $2 + $3, $4}' "$data/time.txt"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -1; }

summary=()
for kind in default mx1; do
    archive="$data/$kind.7z"
    echo "archive $kind: $(du -m "$archive" | cut -f1) MB packed," \
        "$(7zz l "$archive" | tail -1 | awk '{print int($3/1048576)}') MB unpacked," \
        "$(7zz l -slt "$archive" | awk -F' = ' '/^Method/ {print $2; exit}')," \
        "$(7zz l -slt "$archive" | awk -F' = ' '/^Blocks/ {print $2; exit}') solid block(s)"
    w_7zz=(); c_7zz=(); w_ours=(); c_ours=(); rss_ours=(); rss_7zz=()
    # One warm-up of each, not counted: the archive into the page cache.
    rm -rf "$out" && 7zz x -bd -bso0 -bsp0 -y -o"$out" "$archive" >/dev/null
    rm -rf "$out" && "$driver" "$archive" "$out" >/dev/null
    for ((r = 1; r <= rounds; r++)); do
        rm -rf "$out"; sync
        read -r w c m < <(measure 7zz x -bd -bso0 -bsp0 -y -o"$out" "$archive")
        w_7zz+=("$w"); c_7zz+=("$c"); rss_7zz+=("$m")
        rm -rf "$out"; sync
        read -r w c m < <(measure "$driver" "$archive" "$out")
        w_ours+=("$w"); c_ours+=("$c"); rss_ours+=("$m")
        printf '  round %d: 7zz x %.3f s (cpu %.3f, %d kB), ExtractArchive %.3f s (cpu %.3f, %d kB)\n' \
            "$r" "${w_7zz[-1]}" "${c_7zz[-1]}" "${rss_7zz[-1]}" "${w_ours[-1]}" "${c_ours[-1]}" "${rss_ours[-1]}"
    done
    rm -rf "$out"
    # The driver's own report of one more run: code, final status text, progress calls.
    "$driver" "$archive" "$out" | sed 's/^/  last run: /'
    rm -rf "$out"
    mw_7zz=$(median "${w_7zz[@]}"); mw_ours=$(median "${w_ours[@]}")
    mc_7zz=$(median "${c_7zz[@]}"); mc_ours=$(median "${c_ours[@]}")
    printf '  median wall: 7zz x %.3f s, ExtractArchive %.3f s, ratio %s (target <= 1.02)\n' \
        "$mw_7zz" "$mw_ours" "$(ratio "$mw_ours" "$mw_7zz")"
    printf '  median cpu:  7zz x %.3f s, ExtractArchive %.3f s, ratio %s\n' \
        "$mc_7zz" "$mc_ours" "$(ratio "$mc_ours" "$mc_7zz")"
    printf '  cpu / wall:  7zz x %.0f %%, ExtractArchive %.0f %%\n' \
        "$(awk -v c="$mc_7zz" -v w="$mw_7zz" 'BEGIN {print 100 * c / w}')" \
        "$(awk -v c="$mc_ours" -v w="$mw_ours" 'BEGIN {print 100 * c / w}')"
    printf '  peak RSS:    7zz x %.1f MB, ExtractArchive %.1f MB (target <= 64 MB)\n' \
        "$(awk -v a="$(maximum "${rss_7zz[@]}")" 'BEGIN {print a / 1024}')" \
        "$(awk -v a="$(maximum "${rss_ours[@]}")" 'BEGIN {print a / 1024}')"
    summary+=("$(printf '%-8s wall ratio %s, peak RSS %.1f MB' "$kind" \
        "$(ratio "$mw_ours" "$mw_7zz")" "$(awk -v a="$(maximum "${rss_ours[@]}")" 'BEGIN {print a / 1024}')")")
done
echo "summary (ExtractArchive / 7zz x, median of $rounds alternating rounds):"
printf '  %s\n' "${summary[@]}"
