#pragma once

#include "defects/DefectSearch.h"
#include "frame/PixelMask.h"

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>

namespace rowshift {

// The bad pixels a user gives: an array of a frame's shape (non-zero = bad;
// any dtype, bool too) or the name of a file holding one frame (any frame
// format, as rowshift-cli --mask takes it). None gives none; anything else
// is a TypeError, an unreadable file an OSError.
std::optional<PixelMask> givenMaskOf(const pybind11::handle& mask);

// A rowshift.DetectorMask given as `mask`, or none.
std::shared_ptr<const DetectorMask> detectorMaskOf(const pybind11::handle& mask);

// rowshift.DetectorMask: what a series counts for nothing, as
// detector_mask() finds it and spectrum_partial() takes it; pickled whole.
void bindDetectorMask(pybind11::module_& module);

} // namespace rowshift
