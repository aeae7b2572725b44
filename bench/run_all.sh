#!/usr/bin/env bash
# Runs every bench/bench_*.sh in turn with the build directory as argument.
# Each prints its own side-by-side figures and ratios.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build directory}
shift
only=${1:-}
for b in "$here"/bench_*.sh; do
    [ -e "$b" ] || continue
    name=$(basename "$b" .sh)
    if [ -n "$only" ] && [ "$name" != "bench_$only" ]; then continue; fi
    echo "=== $name"
    bash "$b" "$build"
done
