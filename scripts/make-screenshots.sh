#!/usr/bin/env bash
# Remakes docs/images/window.png and docs/images/before-after.png from an
# example, with the real window under Xvfb, and docs/images/frames-window.png
# from a real frame (shared/realdata beside the checkout, or ROWSHIFT_REALDATA).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
missing=()
for p in xvfb xauth; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    as_root=()
    [[ $(id -u) -eq 0 ]] || as_root=(sudo)
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-screenshots rowshift-frames-screenshot
mkdir -p docs/images
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" \
    build/release/tools/rowshift-screenshots \
    examples/parabola-24bit.bmp examples/parabola-24bit.points docs/images
echo "written: docs/images/window.png docs/images/before-after.png"
realdata=${ROWSHIFT_REALDATA:-../shared/realdata}
if [[ -f $realdata/rixs_ccd_lsco_0040.tif ]]; then
    # Bands of 16 rows: the CCD frame's line is faint in a single row.
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1400x1000x24" \
        build/release/tools/rowshift-frames-screenshot "$realdata/rixs_ccd_lsco_0040.tif" \
        docs/images/frames-window.png 16
    echo "written: docs/images/frames-window.png"
else
    echo "skipped docs/images/frames-window.png: $realdata/rixs_ccd_lsco_0040.tif is missing"
fi
