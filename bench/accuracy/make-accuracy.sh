#!/usr/bin/env bash
# Remakes docs/accuracy.md: find's accuracy on synthetic frames of known
# curvature (tools/accuracy), in a release build. Deterministic: the frames'
# noise comes from fixed seeds. Then the section on the real frames of
# shared/realdata beside the checkout (bench/accuracy/real_frames.py; set
# ROWSHIFT_REALDATA to look elsewhere), find's defaults against the best
# band height and order picked by hand. Every section is written whatever
# the others found; a failed check (a refused frame, a missed target) fails
# the run at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-accuracy rowshift-cli
failed=()
build/release/tools/rowshift-accuracy docs/accuracy.md || failed+=("synthetic frames")
/usr/bin/python3 bench/accuracy/real_frames.py build/release/src/cli/rowshift-cli \
    "${ROWSHIFT_REALDATA:-../shared/realdata}" docs/accuracy.md || failed+=("real frames")
echo "Wrote docs/accuracy.md"
# The photon events' section, after the page it goes into.
bench/accuracy/make-event-accuracy.sh || failed+=("photon events")
if ((${#failed[@]})); then
    printf 'A check failed (see docs/accuracy.md): %s\n' "${failed[@]}" >&2
    exit 1
fi
