#!/usr/bin/env bash
# Runs bench_find (find on a 2048 x 2048 uint16 frame beside a plain sum
# over it) and writes its section of docs/performance.md, between
# <!-- BEGIN find --> and <!-- END find -->. bench/run-benchmarks.sh calls it
# after writing the rest of the page.
#
#   bench/find/bench-find.sh [BUILD]   # BUILD: a release build folder, default build/release
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
if [[ ! -x $build/bench/bench_find ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target bench_find
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_find" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/find.json" --benchmark_out_format=json >/dev/null \
    2>"$work/stderr.log" || { cat "$work/stderr.log" >&2; exit 1; }
/usr/bin/python3 bench/find/write_find_section.py "$work/find.json" docs/performance.md
echo "Wrote the find section of docs/performance.md"
