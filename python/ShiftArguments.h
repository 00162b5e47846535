#pragma once

#include "frame/Frame.h"
#include "imageops/FrameShift.h"
#include "model/Calibration.h"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>

namespace rowshift {

// The arguments apply() and spectrum() share, checked as rowshift-cli
// checks its options.

// "whole" or "linear"; anything else is refused.
ShiftKind shiftKindOf(const std::string& shift);

// The fill of vacated pixels for frames of `type`: NaN only for float32,
// and a value that the samples can hold.
ShiftOptions shiftOptionsFor(const std::string& shift, double fill, SampleType type);

// Frames must have the height the calibration was made for (the width, for
// a transposed calibration), and for a field calibration its width too.
void checkFrameSize(const Calibration& calibration, int frameWidth, int frameHeight,
                    const char* argument);

// zero: "auto" (nothing: the main peak's centre) or a column, for the energy
// axis of spectrum(), of frames and of events alike.
std::optional<double> zeroColumn(const pybind11::object& zero);

} // namespace rowshift
