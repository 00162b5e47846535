#pragma once

#include "find/PhotonFit.h"
#include "frame/Frame.h"
#include "frame/PixelMask.h"
#include "stats/SampleRange.h"

namespace rowshift {

// A frame of counted photons holds nothing but zeros where no photon fell:
// each lit pixel is then light alone (no pedestal or bias under it), and can
// be fitted as a point weighted by its counts.

// Masked pixels (`mask`, of the frame's size or empty) take no part.

// Whether at least half the good pixels of the columns and heights hold no
// count (zero or less, or not a number): no pedestal lies under the light.
bool mostlyUnlit(const Frame& frame, SampleRange columns, SampleRange rows,
                 const PixelMask& mask = {});

// Every good pixel of the columns and heights holding a positive count, as a
// point at its centre (x the column, y the height, 0 at the bottom row)
// weighted by the count.
WeightedPoints litPixels(const Frame& frame, SampleRange columns, SampleRange rows,
                         const PixelMask& mask = {});

} // namespace rowshift
