#pragma once

#include "frame/Frame.h"
#include "imageops/FrameShift.h"
#include "model/Calibration.h"
#include "spectrum/Spectrum.h"

#include <vector>

namespace rowshift {

// The spectra the window draws under the frame.

// The column sum of one frame as recorded and as straightened, with the
// FWHM of each one's main peak (a dip for a dark feature); NaN where a side
// never comes down to half height.
struct ColumnSumComparison {
    std::vector<double> before, after;
    double fwhmBefore = 0, fwhmAfter = 0;
};
ColumnSumComparison compareColumnSums(const Frame& frame, const std::vector<double>& shiftsByRow,
                                      ShiftKind kind, bool bright);

// A calibration that moves nothing, for a spectrum of frames not yet
// straightened.
Calibration unshiftedCalibration(int width, int height);

} // namespace rowshift
