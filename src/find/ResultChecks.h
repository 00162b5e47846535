#pragma once

#include "find/CurvatureFinder.h"
#include "frame/Frame.h"
#include "stats/SampleRange.h"

#include <span>

namespace rowshift {

// What find checks of its own result before it calls it one: a curve the
// measurements themselves doubt is refused, never written as a calibration.

// The narrowest a line summed over many rows can be, in pixels (FWHM). A
// pixel's own width is 1; a line the optics spread is wider, and the sum over
// rows of a curved or tilted line wider still. A feature narrower is one
// pixel or one column: a defect of the detector, not a spectral line.
constexpr double MinimumLineFwhm = 1.2;
// The least share of the line's counts the correction must keep in the frame.
constexpr double MinimumLineKept = 0.9;

// The share of the line's counts that stay in the frame when each pixel row
// r (of `pixelRows`) is shifted left by `shiftsByRow[r]`: the pixels within
// `reach` columns of the line (at `straight + shift` in the row as
// recorded), weighted by how far they stand out of the median of the
// 2 reach pixels beside them on each side (below it for a dark line), and each counted for the part of it the shift
// leaves inside the frame. Exact, so never above 1; 1 when no pixel stands
// out.
double keptLineShare(const Frame& frame, SampleRange pixelRows, std::span<const double> shiftsByRow,
                     double straight, int reach, bool bright);

// Why the report's result must not be written: the feature is narrower than
// a line can be (of pixels; photons placed to a fraction of one may be), its width after the correction cannot be measured, or the
// correction loses more than a tenth of its counts. Refusal kind Doubtful;
// no reason when the result holds.
FindRefused doubtRefusal(const FindReport& report);

// Whether the shifts span less than a pixel (whole-pixel shifts then move
// almost no row).
bool shiftsSpanBelowPixel(const FindReport& report);

// What the report adds when the shifts span less than a pixel: moving rows
// by whole pixels then moves almost none, and only sub-pixel shifts can
// sharpen the line. Empty otherwise.
QString subPixelNote(const FindReport& report);

} // namespace rowshift
