#pragma once

#include "pipeline/FrameSeries.h"

#include <pybind11/pybind11.h>

namespace rowshift {

// rowshift.FrameFiles: frames in files, named by plain values (the inputs
// as the user wrote them and how many frames each holds) and read by
// whoever sums them, a process of a cluster too: frames first .. end - 1 of
// the series the inputs make.
struct FrameFiles {
    FrameSeries series;
    int first = 0;
    int end = 0;
    std::size_t frameBytes = 0; // of the first frame, for whoever plans the work

    int count() const { return end - first; }
};

// The FrameFiles a Python object is, or null.
const FrameFiles* frameFilesOf(const pybind11::handle& object);

// A path for an input given as str or os.PathLike (a FrameFiles input, a
// dark frame's file), or nothing for any other object.
std::optional<QString> pathOf(const pybind11::handle& object);

} // namespace rowshift
