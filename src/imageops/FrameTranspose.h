#pragma once

#include "frame/Frame.h"
#include "frame/FrameRef.h"
#include "imageops/FrameShift.h"
#include "model/ShiftGrid.h"

#include <span>

namespace rowshift {

// Frames whose lines run left to right are corrected as their transpose:
// find, apply and spectrum turn the frame, move rows as always, and turn
// the result back, so that every front end only passes a flag and the
// output keeps the input's orientation.

// The frame with rows and columns exchanged: sample (row r, column c) of the
// result is sample (row c, column r) of `frame`. Transposing twice gives
// the frame back.
Frame transposedFrame(FrameRef frame);

// The frame corrected by shiftsByRow (one per pixel row of the frame as
// measured, as shiftFrameInto takes them): as it is, or, when `transposed`,
// turned, shifted and turned back, so that its columns move up or down and
// the result keeps the frame's orientation.
Frame orientedShiftedFrame(const Frame& frame, std::span<const double> shiftsByRow,
                           ShiftOptions options, bool transposed);

// The same with the shifts of a grid (RowRemap), for any calibration: the
// frame as measured must be grid.bins() wide.
Frame orientedRemappedFrame(const Frame& frame, const ShiftGrid& grid, ShiftOptions options,
                            bool transposed);

// The height a calibration must have for this frame: its height, or its
// width when the correction is transposed.
inline int correctedHeight(const Frame& frame, bool transposed) {
    return transposed ? frame.width() : frame.height();
}
// ... and the width, which a field calibration must have too.
inline int correctedWidth(const Frame& frame, bool transposed) {
    return transposed ? frame.height() : frame.width();
}

} // namespace rowshift
