#!/usr/bin/env bash
# rowshift.dask.spectrum on a LocalCluster of two worker processes beside
# rowshift-cli spectrum on the same machine and a competent dask + numpy
# implementation of the same sum on the same cluster, over the spectrum
# benchmark's HDF5 series of 2048 x 2048 uint16 frames. Writes its section of
# docs/performance.md; exits 1 when a result differs or a command fails.
#
#   bench/dask/bench-dask.sh                    # 200 frames (1.6 GB)
#   SPECTRUM_FRAMES=20 bench/dask/bench-dask.sh # a quick check that it runs
#
# The series is the one bench/run-spectrum-benchmarks.sh makes (and keeps in
# build/release/bench-spectrum); it is made here when missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

frames=${SPECTRUM_FRAMES:-200}
python=/usr/bin/python3 # Debian's own, which python3-dask and python3-h5py serve
build=build/release
work=$build/bench-spectrum

cmake --preset release >/dev/null
cmake --build --preset release --target rowshift_python rowshift-cli
mkdir -p "$work"
series=$work/series-$frames.h5
calibration=$work/calibration.json
if [[ ! -f $series || ! -f $calibration ]]; then
    echo "== Writing $frames frames of 2048 x 2048 uint16 =="
    "$python" bench/make_spectrum_series.py "$frames" "$series.part" "$calibration"
    mv "$series.part" "$series"
fi
cat "$series" >/dev/null # into the page cache, for every variant alike

rounds=3
((frames < 100)) && rounds=1
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE PYTHONPATH="$PWD/$build/python/module" LC_ALL=C.UTF-8 \
    "$python" bench/dask/dask_spectrum_bench.py "$series" /entry/data "$calibration" "$rounds" \
    docs/performance.md "$build/src/cli/rowshift-cli"
echo "Wrote the Dask section of docs/performance.md"
