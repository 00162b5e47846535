#!/usr/bin/env bash
# Remakes docs/images/find-plot.png, the README's figure of rowshift-cli find,
# from an example (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-cli
mkdir -p docs/images
calibration=$(mktemp --suffix=.json)
trap 'rm -f "$calibration"' EXIT
build/release/src/cli/rowshift-cli find examples/parabola-24bit.bmp -o "$calibration" \
    --plot docs/images/find-plot.png
echo "written: docs/images/find-plot.png"
