#!/usr/bin/env bash
# Remakes docs/accuracy.md: find's accuracy on synthetic frames of known
# curvature (tools/accuracy), in a release build. Deterministic: the frames'
# noise comes from fixed seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-accuracy
build/release/tools/rowshift-accuracy docs/accuracy.md
echo "Wrote docs/accuracy.md"
# The photon events' section, after the page it goes into.
bench/accuracy/make-event-accuracy.sh
