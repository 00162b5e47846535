/*
 * Transposes frames tile by tile and uses that to run the row-shift and grid-remap corrections on
 * a frame's columns: the frame is turned, corrected row by row, then turned back, so the result
 * keeps the input's size and orientation.
 */
#include "imageops/FrameTranspose.h"

#include "imageops/RowRemap.h"

#include <algorithm>

namespace rowshift {

namespace {

// Blocks of this many rows and columns keep both the rows read and the
// rows written in the cache.
constexpr int Block = 64;

} // namespace

Frame transposedFrame(FrameRef frame) {
    // Width and height swap, so column c of the input becomes row c of the result.
    Frame result(frame.height(), frame.width(), frame.type());
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        // The std::min bounds trim the last tiles: a 100-row frame takes rows 0..63, then 64..99.
        for (int r0 = 0; r0 < frame.height(); r0 += Block)
            for (int c0 = 0; c0 < frame.width(); c0 += Block)
                for (int c = c0; c < std::min(c0 + Block, frame.width()); ++c) {
                    auto out = result.row<T>(c);
                    for (int r = r0; r < std::min(r0 + Block, frame.height()); ++r)
                        out[std::size_t(r)] = frame.row<T>(r)[std::size_t(c)];
                }
    });
    return result;
}

Frame orientedShiftedFrame(const Frame& frame, std::span<const double> shiftsByRow,
                           ShiftOptions options, bool transposed) {
    if (!transposed)
        return shiftedFrame(frame, shiftsByRow, options);
    // Here shiftsByRow indexes rows of the turned frame, that is, the input's columns.
    return transposedFrame(shiftedFrame(transposedFrame(frame), shiftsByRow, options));
}

Frame orientedRemappedFrame(const Frame& frame, const ShiftGrid& grid, ShiftOptions options,
                            bool transposed) {
    if (!transposed)
        return remappedFrame(frame, grid, options);
    return transposedFrame(remappedFrame(transposedFrame(frame), grid, options));
}

} // namespace rowshift
