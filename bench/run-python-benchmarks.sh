#!/usr/bin/env bash
# The Python module's benchmarks (bench/python_bench.py) in a release build:
# writes their section of docs/performance.md, between <!-- BEGIN python -->
# and <!-- END python -->, and leaves the rest of the file as it is.
#
#   bench/run-python-benchmarks.sh           # 100 frames for the spectrum
#   QUICK=1 bench/run-python-benchmarks.sh   # fewer repetitions, 20 frames
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --bench

cmake --preset release >/dev/null
cmake --build --preset release --target rowshift_python
quick=()
[[ -n ${QUICK:-} ]] && quick=(--quick)
# numpy runs without the machine's OpenBLAS tuning, as in the other
# benchmarks; Debian's interpreter, which python3-numpy and python3-scipy serve.
status=0
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE PYTHONPATH="$PWD/build/release/python/module" \
    /usr/bin/python3 bench/python_bench.py "${quick[@]}" docs/performance.md || status=1
echo "Wrote the Python section of docs/performance.md"
if ((status)); then
    echo "an output check of the Python benchmarks failed: see docs/performance.md" >&2
    exit 1
fi
