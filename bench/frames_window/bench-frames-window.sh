#!/usr/bin/env bash
# Runs bench_frames_window (the frames window on a 2048 x 2048 uint16 frame:
# open and first paint, stepping through a stack, reading the frame alone)
# and writes its section of docs/performance.md, between
# <!-- BEGIN frames-window --> and <!-- END frames-window -->.
#
#   bench/frames_window/bench-frames-window.sh [BUILD]   # default build/release
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
if [[ ! -x $build/bench/bench_frames_window ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target bench_frames_window
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bench/bench_frames_window" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_out="$work/frames-window.json" \
    --benchmark_out_format=json >/dev/null \
    2>"$work/stderr.log" || { cat "$work/stderr.log" >&2; exit 1; }
/usr/bin/python3 bench/frames_window/write_section.py "$work/frames-window.json" docs/performance.md
echo "Wrote the frames-window section of docs/performance.md"
