#!/usr/bin/env bash
# Runs every fuzz target of a LAUNCHER_FUZZ build for a bounded time each
# (`./run fuzz [SECONDS]` builds them and calls this).
#
#   bash fuzz/run.sh BUILD_DIR [SECONDS]
#
# Each target starts from its committed seeds (fuzz/corpus/NAME) and keeps
# what it finds in BUILD_DIR/fuzz-corpus/NAME, so later runs go on from
# there. A crash, a failed check, a leak or an input that runs longer than
# 10 s fails the target; the input is saved in BUILD_DIR/fuzz-artifacts/NAME.
# Prints one line per target and a summary; exits 1 when any target failed.
set -uo pipefail

build=$(cd "${1:?build directory}" && pwd)
seconds=${2:-60}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
case "$seconds" in '' | *[!0-9]*) echo "fuzz: SECONDS must be a whole number" >&2; exit 2 ;; esac

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

passed=0 failed=0 failures=()
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=${target##*/fuzz_}
    corpus=$build/fuzz-corpus/$name
    artifacts=$build/fuzz-artifacts/$name
    log=$build/fuzz-logs/$name.log
    mkdir -p "$corpus" "$artifacts" "${log%/*}"
    rm -f "$artifacts"/*
    "$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" "$seeds/$name" >"$log" 2>&1
    status=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*')
    units=$(find "$corpus" -type f | wc -l)
    artifact=$(find "$artifacts" -type f | head -1)
    if [ "$status" -eq 0 ] && [ -z "$artifact" ]; then
        passed=$((passed + 1))
        printf '%-16s ok      %10s runs in %ss, coverage %s, corpus %s\n' \
            "$name" "${runs:-?}" "$seconds" "${cov:-?}" "$units"
    else
        failed=$((failed + 1))
        failures+=("$name")
        printf '%-16s FAILED  (status %s) input: %s\n' "$name" "$status" "${artifact:-none}"
        grep -m 3 -E 'ERROR: |check failed|runtime error' "$log" | sed 's/^/                 /'
        echo "                 log: $log"
    fi
done
total=$((passed + failed))
[ "$total" -gt 0 ] || { echo "fuzz: no fuzz targets in $build/fuzz" >&2; exit 1; }
echo "fuzz: $total targets x ${seconds}s: $passed passed, $failed failed${failures:+ (${failures[*]})}"
[ "$failed" -eq 0 ]
