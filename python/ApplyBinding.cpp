/*
 * Exposes rowshift.apply to Python: frames read in place from a NumPy buffer are straightened row
 * by row with a calibration and written into a new array of the same shape and type. The caller's
 * calibration is copied, so the transpose keyword can be folded into its transposed flag without
 * changing the Python object. The frame size is checked against the calibration and the shift
 * options are built before any work starts, and one ShiftGrid is made for all frames. Transposed
 * calibrations go through orientedRemappedFrame one whole frame at a time; all others go through
 * one RowRemapper over the raw samples, typed by visitSampleType.
 */
#include "Bindings.h"
#include "FrameArray.h"
#include "ShiftArguments.h"

#include "imageops/FrameShift.h"
#include "imageops/FrameTranspose.h"
#include "imageops/RowRemap.h"
#include "model/Calibration.h"
#include "model/ShiftGrid.h"

namespace py = pybind11;

namespace rowshift {

namespace {

// Every row of every frame through the remapper rowshift-cli's apply uses
// (shiftRow with the row's shift for a row calibration, the row's remap for
// a field), so the results are the same bit for bit; read from the caller's
// buffer and written straight into the new array.
py::array apply(const py::buffer& frames, const Calibration& given, const std::string& shift,
                double fill, bool transpose) {
    const FrameArray input(frames, "frames");
    Calibration calibration = given;
    // The keyword can only add transposing: a calibration already marked transposed stays
    // transposed even when transpose is False.
    calibration.transposed = given.transposed || transpose;
    checkFrameSize(calibration, input.width(), input.height(), "frames");
    const ShiftOptions options = shiftOptionsFor(shift, fill, input.type());
    // The output array and its data pointer are taken while the GIL is still held; after the
    // release below, only raw pointers into the two buffers are used.
    py::array output = input.newLike();
    void* outputData = output.mutable_data();
    // The GIL stays released until the function returns, so the loops below can run alongside
    // other Python threads.
    py::gil_scoped_release release;
    // A row calibration's grid holds one shift per row, and the remapper
    // moves each row through shiftRow with it.
    const ShiftGrid grid(calibration, calibration.width);
    if (calibration.transposed) {
        auto* out = static_cast<std::byte*>(outputData);
        for (std::size_t f = 0; f < input.frameCount(); ++f) {
            // Each frame is corrected as a whole and copied into the output at the running offset,
            // so frame f starts f frame sizes into the array.
            const Frame corrected = orientedRemappedFrame(input.frame(f), grid, options, true);
            std::copy(corrected.bytes().begin(), corrected.bytes().end(), out);
            out += corrected.bytes().size();
        }
        return output;
    }
    // One remapper serves every row of every frame, all with the same grid and options.
    RowRemapper remapper(grid, options);
    // visitSampleType calls the lambda with a zero of the frames' sample type, so T is that
    // element type and the remap runs on typed samples without any conversion.
    visitSampleType(input.type(), [&](auto zero) {
        using T = decltype(zero);
        const auto width = std::size_t(input.width());
        T* out = static_cast<T*>(outputData);
        // `out` is not reset for each frame, because the output frames lie back to back: after two
        // 512 x 512 frames it has moved 2 x 512 x 512 samples.
        for (std::size_t f = 0; f < input.frameCount(); ++f) {
            const T* in = input.frameSamples<T>(f).data();
            for (int r = 0; r < input.height(); ++r) {
                // The pixel row r is handed over as it stands, with its input and output spans of
                // exactly one row each.
                remapper.remap<T>(r, {in, width}, {out, width});
                in += width;
                out += width;
            }
        }
    });
    return output;
}

} // namespace

// The defaults are shift "whole", fill 0 and transpose False, which leave the calibration's own
// orientation in charge.
void bindApply(py::module_& module) {
    module.def(
        "apply", &apply, py::arg("frames"), py::arg("calibration"), py::arg("shift") = "whole",
        py::arg("fill") = 0.0, py::arg("transpose") = false,
        R"doc(apply(frames, calibration, shift="whole", fill=0, transpose=False) -> numpy.ndarray

Straightens frames: every row moves left by the calibration's shift for its
height (a negative shift moves it right), exactly as
`rowshift-cli apply --calibration` does, bit for bit. For a calibration
whose shift varies along the rows (calibration.varies_along_rows), output
column x of the row at height y takes the frame's samples at
x + shift_at(x, y): each row remapped, "whole" rounding the shift at each
pixel's centre, "linear" integrating the row over each pixel's source
interval (flux-conserving).

frames       a 2-D frame (rows, columns) or a 3-D stack (frames, rows,
             columns) of uint8, uint16, int32, uint32 or float32 samples,
             C-contiguous, with calibration.height rows (and, for a field,
             calibration.width columns). It is read in
             place, never copied or converted, and left unchanged.
calibration  a rowshift.Calibration.
shift        "whole": by floor(s + 0.5) pixels, samples moved and never
             changed, as the window's CORRECT; "linear": by s exactly, each
             output pixel taking the overlap-weighted share of the two
             source pixels it covers (linear interpolation and
             flux-conserving rebinning at once), integers rounded to
             nearest and clamped to their range.
fill         the value of vacated pixels (0 by default, so no fake counts);
             nan only for float32 frames.
transpose    the lines run left to right: columns move up or down instead,
             and frames must be calibration.height columns wide. A
             calibration that find(transpose=True) made does this by itself.

Returns a new array of the same shape and dtype. The work runs without the
GIL, so several threads can straighten frames at once.

Raises TypeError for another dtype, ValueError for another shape, a
non-contiguous array, a height the calibration was not made for or a bad
option.
)doc");
}

} // namespace rowshift
