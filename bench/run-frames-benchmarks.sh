#!/usr/bin/env bash
# Frames at full size and the durable batch writes of rowshift-cli apply, in
# a release build, each beside its reference in the same run: the pixel work
# of a sub-pixel shift beside a copy of the frame; apply --calibration
# --shift linear on 2048 x 2048 16-bit TIFF files beside cp + sync --data
# and beside numpy and scipy scripts (their outputs checked against ours),
# and the same with a field calibration beside the row calibration;
# and the 200-BMP batch of apply --table beside cp + sync --data and numpy.
# Writes its section of docs/performance.md, between <!-- BEGIN frames -->
# and <!-- END frames -->, and leaves the rest of the file as it is.
#
#   bench/run-frames-benchmarks.sh                  # 100 TIFF files, 200 BMP files
#   TIFFS=20 FRAMES=50 bench/run-frames-benchmarks.sh   # a quicker run
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench

tiffs=${TIFFS:-100}
frames=${FRAMES:-200}
python=/usr/bin/python3
build=build/release
work=$build/bench-frames

cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-cli bench_frames_shift
cli=$build/src/cli/rowshift-cli

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
export LC_ALL=C.UTF-8
{
    echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "cores=$(nproc)"
    echo "disk=$(df -T "$work" | awk 'NR == 2 { print $2 }') on $(df "$work" | awk 'NR == 2 { print $1 }')"
    echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "load_start=$(cut -d' ' -f1-3 /proc/loadavg)"
    echo "compiler=$(c++ --version | head -1)"
    echo "tiffs=$tiffs"
    echo "frames=$frames"
} >"$work/machine.txt"

echo "== Pixel work on a 2048 x 2048 frame =="
"$build/bench/bench_frames_shift" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_out="$work/shift.json" --benchmark_out_format=json >/dev/null 2>"$work/stderr.log"

# numpy runs without the machine's OpenBLAS tuning, as in the other benchmarks.
numpy=(env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE "$python")
timer=("$python" bench/time_processes.py)
fresh() { echo "rm -rf '$work/$1' && mkdir '$work/$1'"; }

echo "== apply --calibration --shift linear: $tiffs TIFF files of 2048 x 2048 uint16 =="
mkdir "$work/tiffs"
"$python" bench/make_tiff_frames.py "$tiffs" "$work/tiffs" "$work/cal.json" "$work/field.json"
in="'$work'/tiffs/*.tif"
# The scripts take a second or more a frame, so three rounds, each command
# once a round in turn; the first round finds the inputs in the page cache
# as the others do.
"${timer[@]}" "$work/tiffs.json" 3 0 \
    "ours:$(fresh out-ours)=$cli apply --calibration '$work/cal.json' --shift linear -o '$work/out-ours' $in" \
    "field:$(fresh out-field)=$cli apply --calibration '$work/field.json' --shift linear -o '$work/out-field' $in" \
    "cp+sync:$(fresh out-cp)=cp $in '$work/out-cp/' && sync --data '$work'/out-cp/*.tif" \
    "numpy:$(fresh out-numpy)=${numpy[*]} bench/numpy_apply_calibration.py numpy '$work/cal.json' '$work/out-numpy' $in" \
    "scipy:$(fresh out-scipy)=${numpy[*]} bench/numpy_apply_calibration.py scipy '$work/cal.json' '$work/out-scipy' $in"
outputs_differ=0
for reference in numpy scipy; do
    "$python" bench/compare_frames.py "$work/out-ours" "$work/out-$reference" "$tiffs" "$reference" \
        >>"$work/tiffs-check.txt" || outputs_differ=1
done
cat "$work/tiffs-check.txt"
rm -rf "$work"/out-* "$work/tiffs"

echo "== apply --table: $frames BMP files =="
mkdir "$work/bmps"
"$python" bench/make_frames.py "$frames" "$work/bmps"
table=$work/parabola.table
"$cli" fit --points examples/parabola-24bit.points -o "$table" 2>/dev/null
in="'$work'/bmps/*.bmp"
"${timer[@]}" "$work/bmps.json" 5 1 \
    "ours:$(fresh out-ours)=$cli apply --table '$table' -o '$work/out-ours' $in" \
    "cp+sync:$(fresh out-cp)=cp $in '$work/out-cp/' && sync --data '$work'/out-cp/*.bmp" \
    "numpy:$(fresh out-numpy)=${numpy[*]} bench/numpy_apply.py '$table' '$work/out-numpy' $in"
"$python" bench/compare_outputs.py "$work/out-ours" "$work/out-numpy" "$frames" \
    >"$work/bmps-check.txt" || outputs_differ=1
cat "$work/bmps-check.txt"
rm -rf "$work"/out-* "$work/bmps"
echo "load_end=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$work/machine.txt"

"$python" bench/frames_report.py "$work" docs/performance.md || outputs_differ=1
echo "Wrote the frames section of docs/performance.md"
if ((outputs_differ)); then
    echo "rowshift-cli and a reference script disagree: see docs/performance.md" >&2
    exit 1
fi
