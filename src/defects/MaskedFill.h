#pragma once

#include "frame/Frame.h"
#include "frame/FrameRef.h"
#include "frame/PixelMask.h"

namespace rowshift {

// Measuring a frame whose masked pixels must count for nothing. A sum that
// left a masked pixel out would lose its share of the background with it
// (a CCD's bias, a photon frame's pedestal), and a column of masked pixels
// would become a dip; so the measurements see, in place of a masked pixel,
// what its good neighbours say it would hold: its own value is never used.
//
// The estimate runs along the line first: a spectral line runs from top to
// bottom, and changes slowly from row to row, so the nearest good pixels
// above and below a masked one, interpolated linearly, follow it. Where the
// good pixels in the row are nearer (a masked column, a long masked run in
// one column), the nearest good pixels to its left and right serve instead;
// a frame without a good pixel in the row or column takes 0.

// The frame with every masked pixel replaced by that estimate, in the
// frame's own sample type (integer samples rounded, and held to the type's
// range). The mask has the frame's size.
Frame filledFrame(FrameRef frame, const PixelMask& mask);

} // namespace rowshift
