#pragma once

#include "common/PointCoordinates.h"

namespace rowshift {

// The ten control points (their coordinates and labels are in
// common/PointCoordinates, below the fit and the points file).

// Where start-up puts them: A and B on the vertical x = 256 at heights 10 and
// 500; the points 1..8 on x = 300 at heights 32, 96, ..., 480.
PointCoordinates defaultPx();
PointCoordinates defaultPy();

} // namespace rowshift
