#pragma once

#include "frame/Frame.h"
#include "imageops/FrameShift.h"
#include "model/ShiftGrid.h"

#include <span>
#include <vector>

namespace rowshift {

// Sums over rows of a frame, in double precision, for finding a feature and
// measuring how sharp it is. Rows are pixel rows here (0 at the top).
// Samples that are not finite numbers (NaN, infinities of float32 frames)
// count as 0.

// For each column, the sum of pixel rows firstRow .. firstRow + rowCount - 1.
std::vector<double> columnSums(const Frame& frame, int firstRow, int rowCount);

// The same after moving every summed row left by its shift
// (shiftsByRow[r] for pixel row r, as shiftFrameInto takes them), row by row
// through the same shiftRow the correction itself uses, so no corrected frame
// is held.
std::vector<double> correctedColumnSums(const Frame& frame, int firstRow, int rowCount,
                                        std::span<const double> shiftsByRow, ShiftKind kind);
// The same with the shifts of a grid (any calibration, also one whose shift
// varies along the rows), each row through the remap the correction uses.
std::vector<double> correctedColumnSums(const Frame& frame, int firstRow, int rowCount,
                                        const ShiftGrid& grid, ShiftKind kind);

// For the columns firstColumn .. firstColumn + out.size() - 1, the sum of
// pixel rows firstRow .. firstRow + rowCount - 1 into out (overwritten).
void bandProfile(const Frame& frame, int firstRow, int rowCount, int firstColumn,
                 std::span<double> out);

// The FWHM of the highest peak (a dip where not bright) of `sums` within
// `reach` columns of `expected`, above `background`; NaN where it has no
// half-height crossing on a side.
double fwhmNear(std::span<const double> sums, double expected, int reach, bool bright,
                double background);

} // namespace rowshift
