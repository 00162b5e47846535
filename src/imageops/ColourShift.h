#pragma once

#include "imageops/FrameShift.h"
#include "model/ShiftGrid.h"

#include <QImage>

#include <span>

namespace rowshift {

// A colour image moved row by row as a frame is (FrameShift), each of red,
// green and blue on its own as an 8-bit frame, so that a calibration made in
// the window applies to the window's own images at their full size. The
// fill goes into every channel, rounded and clamped to 0 .. 255 as for any
// 8-bit frame.
//
// image must be Format_RGB32 (loadImage gives that); shiftsByRow holds one
// shift per pixel row, row 0 at the top. The result is Format_RGB32 of the
// same size, or a null image when memory runs out.
QImage shiftedColourImage(const QImage& image, std::span<const double> shiftsByRow,
                          ShiftOptions options);
// The same with the shifts of a grid (RowRemap): for a field calibration,
// whose shift changes along the rows; the image must be grid.bins() wide.
QImage shiftedColourImage(const QImage& image, const ShiftGrid& grid, ShiftOptions options);

} // namespace rowshift
