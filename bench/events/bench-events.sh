#!/usr/bin/env bash
# Runs bench_events (centroid on a 2048 x 2048 uint16 frame with about 1 % of
# its pixels lit, beside a plain sum over it; the spectrum of 10^7 events)
# and writes its section of docs/performance.md, between
# <!-- BEGIN events --> and <!-- END events -->. bench/run-benchmarks.sh
# calls it after writing the rest of the page.
#
#   bench/events/bench-events.sh [BUILD]   # BUILD: a release build folder, default build/release
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
if [[ ! -x $build/bench/bench_events ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target bench_events
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_events" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/events.json" --benchmark_out_format=json >/dev/null \
    2>"$work/stderr.log" || { cat "$work/stderr.log" >&2; exit 1; }
/usr/bin/python3 bench/events/write_events_section.py "$work/events.json" docs/performance.md
echo "Wrote the photon events section of docs/performance.md"
