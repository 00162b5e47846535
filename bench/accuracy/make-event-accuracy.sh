#!/usr/bin/env bash
# Remakes the "Photon events" section of docs/accuracy.md
# (tools/event-accuracy), in a release build: single photons found in
# synthetic frames, a narrow line from events beside the summed frames, and
# the real ADRESS event lists beside the beamline's curvature. Deterministic:
# the frames' noise comes from fixed seeds.
set -euo pipefail
cd "$(dirname "$0")/../.."
realdata=${ROWSHIFT_REALDATA:-../shared/realdata}
cmake --preset release >/dev/null
cmake --build --preset release --target rowshift-event-accuracy
build/release/tools/rowshift-event-accuracy docs/accuracy.md "$realdata"
echo "Wrote the photon-events section of docs/accuracy.md"
