#!/usr/bin/env bash
# Remakes docs/accuracy.md: find's accuracy on synthetic frames of known
# curvature (tools/accuracy), in a release build. Deterministic: the frames'
# noise comes from fixed seeds. Then the section on the real frames of
# shared/realdata beside the checkout (bench/accuracy/real_frames.py; set
# ROWSHIFT_REALDATA to look elsewhere), find's defaults against the best
# band height and order picked by hand.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-accuracy rowshift-cli
build/release/tools/rowshift-accuracy docs/accuracy.md
/usr/bin/python3 bench/accuracy/real_frames.py build/release/src/cli/rowshift-cli \
    "${ROWSHIFT_REALDATA:-../shared/realdata}" docs/accuracy.md
echo "Wrote docs/accuracy.md"
# The photon events' section, after the page it goes into.
bench/accuracy/make-event-accuracy.sh
