#pragma once

#include "imageops/FieldRowShifts.h"
#include "imageops/FrameShift.h"
#include "model/ShiftGrid.h"

#include <cstdint>
#include <span>
#include <vector>

namespace rowshift {

// Rows whose shift changes along them (a field calibration): each row is
// remapped by a monotone map from the output columns onto the row as
// recorded. The shifts are sampled by a ShiftGrid at the edges of the
// output pixels (for ShiftKind::Linear) or at their centres (Whole):
//
// - Linear: output pixel j covers the source interval
//   [j + e[j], j + 1 + e[j + 1]) (pixel i of the row covering [i, i + 1),
//   e the edge shifts) and takes the integral of the row over it, each
//   source pixel by the share of it that lies inside. This is the overlap
//   rebinning of a constant shift generalised: a row keeps its sum apart
//   from what leaves at the ends, and where the shift grows along the row
//   (the map stretches) an output pixel gathers a little more than one
//   pixel's worth. Integer samples round to nearest and clamp to their
//   range; the ends take the fill as ShiftOptions describes.
// - Whole: output pixel j takes source pixel j + floor(c[j] + 0.5), c the
//   shift at its centre: samples are moved, never changed (where the
//   rounded shift steps, one is used twice or skipped).
//
// A row whose shifts are all the same goes through shiftRow, so it comes
// out exactly as a row calibration moves it.

// The working space of remapping rows of one width, kept across rows so
// that none allocates.
class RowRemapper {
public:
    RowRemapper(const ShiftGrid& grid, ShiftOptions options);

    // Pixel row r of a frame (row 0 at the top) from `in` into `out`, both
    // grid.bins() samples long and not overlapping.
    template <class T> void remap(int pixelRow, std::span<const T> in, std::span<T> out);

private:
    const ShiftGrid& m_grid;
    ShiftOptions m_options;
    FieldRowShifts m_fastShifts;
    // The exact shifts, and what the remap of them keeps.
    std::vector<double> m_shifts;           // edges (Linear) or centres (Whole)
    std::vector<std::int32_t> m_exactWhole; // floor of each edge's shift
    std::vector<float> m_firstWeight, m_secondWeight;
    std::vector<double> m_firstWeightDouble, m_secondWeightDouble;
};

// One row remapped with the given edge shifts (in.size() + 1 of them) or
// centre shifts (in.size()), as RowRemapper does it: for tests and tools
// that hold the shifts themselves.
template <class T>
void remapRow(std::span<const T> in, std::span<T> out, std::span<const double> shifts,
              ShiftOptions options);

// Every row of `in` remapped into `out` (same size and type): rows of a
// row calibration as shiftFrameInto moves them, rows of a field by their
// remap. `in` must have grid.bins() columns and grid.height() rows.
void remapFrameInto(const Frame& in, Frame& out, const ShiftGrid& grid, ShiftOptions options);

// The same into a new frame.
Frame remappedFrame(const Frame& in, const ShiftGrid& grid, ShiftOptions options);

} // namespace rowshift
