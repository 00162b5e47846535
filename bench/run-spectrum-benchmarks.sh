#!/usr/bin/env bash
# The spectrum benchmark: rowshift-cli spectrum over one HDF5 file of
# 2048 x 2048 uint16 frames, beside a plain HDF5 read loop and h5dump -b
# (the I/O limit) and a numpy + h5py script doing the same sum with whole
# shifts; peak resident memory for the series and for ten times as many
# frames (the same dataset named ten times). Writes its section of
# docs/performance.md.
#
#   bench/run-spectrum-benchmarks.sh                   # 200 frames (1.6 GB)
#   SPECTRUM_FRAMES=50 bench/run-spectrum-benchmarks.sh
#
# The series is made once (bench/make_spectrum_series.py) and kept in
# build/release/bench-spectrum; every run reads it from the page cache.
set -euo pipefail
cd "$(dirname "$0")/.."

frames=${SPECTRUM_FRAMES:-200}
python=/usr/bin/python3 # Debian's own, which python3-h5py serves
build=build/release
work=$build/bench-spectrum
cli=$build/src/cli/rowshift-cli
reader=$build/bench/bench_hdf5_read

cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-cli bench_hdf5_read
mkdir -p "$work"
work=$(cd "$work" && pwd)
series=$work/series-$frames.h5
calibration=$work/calibration.json
if [[ ! -f $series || ! -f $calibration ]]; then
    echo "== Writing $frames frames of 2048 x 2048 uint16 =="
    "$python" bench/make_spectrum_series.py "$frames" "$series.part" "$calibration"
    mv "$series.part" "$series"
fi
input=$series:/entry/data
export LC_ALL=C.UTF-8

{
    echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
    echo "cores=$(nproc)"
    echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "load=$(cut -d' ' -f1-3 /proc/loadavg)"
    echo "frames=$frames"
    echo "bytes=$(stat -c %s "$series")"
    echo "hdf5=$(h5dump --version | head -1)"
} >"$work/machine.txt"

echo "== Throughput =="
cat "$series" >/dev/null # into the page cache, for every command alike
"$python" bench/time_processes.py "$work/times.json" 5 1 \
    "spectrum=$cli spectrum --calibration '$calibration' -o '$work/ours.csv' '$input'" \
    "aligned=$cli spectrum --calibration '$calibration' --align --shift linear -o '$work/aligned.csv' '$input'" \
    "oversampled=$cli spectrum --calibration '$calibration' --shift linear --oversample 4 -o '$work/oversampled.csv' '$input'" \
    "readloop=$reader '$series' /entry/data" \
    "numpy=$python bench/numpy_spectrum.py '$calibration' '$series' /entry/data '$work/numpy.npy'"
# h5dump takes a minute or so: once is enough to place it.
"$python" bench/time_processes.py "$work/times-h5dump.json" 1 0 \
    "h5dump=h5dump -d /entry/data -b LE -o /dev/null '$series'"

echo "== Peak resident memory =="
rm -f "$work/memory.txt"
many=()
for _ in 1 2 3 4 5 6 7 8 9 10; do many+=("$input"); done
/usr/bin/time -f "spectrum %M" -a -o "$work/memory.txt" \
    "$cli" spectrum --calibration "$calibration" -o "$work/ours.csv" "$input"
/usr/bin/time -f "aligned %M" -a -o "$work/memory.txt" \
    "$cli" spectrum --calibration "$calibration" --align --shift linear -o "$work/aligned.csv" "$input"
/usr/bin/time -f "spectrum10 %M" -a -o "$work/memory.txt" \
    "$cli" spectrum --calibration "$calibration" -o "$work/ours10.csv" "${many[@]}"
/usr/bin/time -f "readloop %M" -a -o "$work/memory.txt" "$reader" "$series" /entry/data >/dev/null
/usr/bin/time -f "numpy %M" -a -o "$work/memory.txt" \
    "$python" bench/numpy_spectrum.py "$calibration" "$series" /entry/data "$work/numpy.npy"
cat "$work/memory.txt"

status=0
"$python" bench/write_spectrum_report.py "$work" docs/performance.md || status=1
echo "Wrote the spectrum section of docs/performance.md"
if ((status)); then
    echo "a check of the spectrum benchmark failed: see docs/performance.md" >&2
    exit 1
fi
