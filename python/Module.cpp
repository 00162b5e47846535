/*
 * Builds the _rowshift extension module. It turns off pybind11's generated signatures, sets the
 * module docstring and __version__, then calls each binding function in turn so that each adds its
 * own functions and classes to the module.
 */
#include "Bindings.h"

using namespace rowshift;

namespace py = pybind11;

PYBIND11_MODULE(_rowshift, module) {
    // Every docstring starts with its own signature, in Python's words.
    py::options options;
    // Every docstring already starts with its own signature, so pybind11's generated one would
    // otherwise appear a second time above it.
    options.disable_function_signatures();

    module.doc() = R"doc(rowshift: straighten a curved feature in detector frames by shifting rows.

The very functions of rowshift-cli over numpy arrays, with identical
results: a Calibration describes the curvature (fit_points from ten control
points, find from a frame, Calibration.load from a file), apply shifts the
rows of a frame or a stack, spectrum corrects and sums a series.
spectrum_partial, combine and SpectrumPartial.finish sum a series in runs,
on other processes too, to the very bits of spectrum; rowshift.dask does so
over dask arrays.

Frames are numpy arrays of uint8, uint16, int32, uint32 or float32 samples:
(rows, columns) for one frame, (frames, rows, columns) for a stack, row 0 at
the top. They are read in place, never copied or converted; other dtypes and
non-contiguous arrays are refused.
)doc";
    // Python callers read the value of the ROWSHIFT_VERSION macro as rowshift.__version__.
    module.attr("__version__") = ROWSHIFT_VERSION;
    bindCalibration(module);
    bindDetectorMask(module);
    bindFind(module);
    bindApply(module);
    bindFrameFiles(module);
    bindSpectrum(module);
    bindNexus(module);
    bindEvents(module);
}
