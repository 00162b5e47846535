/*
 * Compares a frame's column sums as recorded and as shifted row by row, and gives each the width
 * of its main peak. It also builds a calibration that moves nothing, for summing frames that have
 * no calibration.
 */
#include "frameswindow/FrameSpectra.h"

#include "find/ColumnSums.h"
#include "stats/ProfileStats.h"

#include <algorithm>

namespace rowshift {

namespace {

// sums is a copy, so negating it for a dark feature leaves the caller's sums alone; the dip then
// becomes the maximum. The median of the sums is passed to peakFwhm alongside the peak index.
// Empty sums give 0.
double mainPeakFwhm(std::vector<double> sums, bool bright) {
    if (sums.empty())
        return 0;
    if (!bright)
        for (double& value : sums)
            value = -value;
    const auto peak = std::max_element(sums.begin(), sums.end()) - sums.begin();
    return peakFwhm(sums, int(peak), medianOf(sums));
}

} // namespace

ColumnSumComparison compareColumnSums(const Frame& frame, const std::vector<double>& shiftsByRow,
                                      ShiftKind kind, bool bright) {
    ColumnSumComparison result;
    result.before = columnSums(frame, 0, frame.height());
    // Shifts are applied only when there is exactly one per row; otherwise `after` is a copy of
    // `before`.
    result.after = shiftsByRow.size() == std::size_t(frame.height())
                       ? correctedColumnSums(frame, 0, frame.height(), shiftsByRow, kind)
                       : result.before;
    result.fwhmBefore = mainPeakFwhm(result.before, bright);
    result.fwhmAfter = mainPeakFwhm(result.after, bright);
    return result;
}

Calibration unshiftedCalibration(int width, int height) {
    Calibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.deviation.coefficients = {0};
    return calibration;
}

} // namespace rowshift
