/*
 * Exposes the curvature finder to Python as rowshift.find. bindFind registers find with its
 * keyword defaults and docstring. find reads the frame through FrameArray, turns the string and
 * range arguments into FindOptions, and runs findCurvature with the GIL released. It returns the
 * calibration together with the report as a dict. Misspelled options and refused results both
 * surface as ValueError, the latter with text that refusalText builds from the finder's error and
 * the kind of refusal.
 */
#include "Bindings.h"
#include "Errors.h"
#include "FrameArray.h"
#include "JsonValues.h"
#include "MaskArguments.h"

#include "find/CurvatureFinder.h"

#include <pybind11/stl.h>

#include <optional>
#include <utility>

namespace py = pybind11;

namespace rowshift {

namespace {

// The finder's reason, and the arguments that may help where some do.
QString refusalText(const FindResult& result) {
    // Each listed refusal kind appends a hint naming the Python keywords that address it; any
    // other kind returns the finder's error unchanged.
    switch (result.refusal) {
    case FindRefusal::NoLine:
        return result.error + QStringLiteral(" Lines that run left to right need transpose=True.");
    case FindRefusal::RunAway:
        return result.error + QStringLiteral(" A lower order, rows where the line shows, or "
                                             "extrapolate=\"hold\" may help.");
    case FindRefusal::TooFewLines:
        return result.error + QStringLiteral(" model=\"rows\" makes one curve for every "
                                             "column.");
    case FindRefusal::Doubtful:
        return result.error + QStringLiteral(" Name the columns and rows where the line shows "
                                             "(columns=, rows=).");
    default:
        break;
    }
    return result.error;
}

using IndexRange = std::optional<std::pair<int, int>>;

// None, the Python default, leaves the finder's range unset; a pair passes both ends through as
// given, so (10, 200) becomes SampleRange{10, 200}.
std::optional<SampleRange> sampleRange(const IndexRange& range) {
    if (!range)
        return std::nullopt;
    return SampleRange{range->first, range->second};
}

// The comparison is exact and case-sensitive, so "Bright" raises ValueError rather than selecting
// Bright.
FeaturePolarity polarityOf(const std::string& feature) {
    if (feature == "auto")
        return FeaturePolarity::Auto;
    if (feature == "bright")
        return FeaturePolarity::Bright;
    if (feature == "dark")
        return FeaturePolarity::Dark;
    raiseValueError(QStringLiteral("feature must be \"auto\", \"bright\" or \"dark\", not \"%1\"")
                        .arg(QString::fromStdString(feature)));
}

// The parameter order here must match the order of the py::arg entries in bindFind, since pybind11
// pairs them by position.
py::tuple find(const py::buffer& frame, const std::string& feature, const IndexRange& columns,
               const IndexRange& rows, std::optional<int> bin, std::optional<int> order,
               const std::string& extrapolate, bool transpose, const py::object& mask,
               bool autoMask, const std::string& model) {
    // FrameArray checks the dtype, dimensions, contiguity and alignment first, so those errors are
    // raised before any option string is looked at.
    const FrameArray input(frame, "frame");
    // A 3-D stack passes FrameArray's checks but is refused here, since frame(0) below would take
    // only its first frame.
    if (input.isStack())
        raiseValueError(QStringLiteral("frame: find measures one frame (rows, columns); pass "
                                       "stack[k] for frame k of a stack"));
    FindOptions options;
    options.feature = polarityOf(feature);
    options.columns = sampleRange(columns);
    options.rows = sampleRange(rows);
    options.bin = bin;
    options.order = order;
    // Only "hold" and "polynomial" are accepted, and any other string raises before the finder
    // runs.
    if (extrapolate == "hold")
        options.extrapolation = Extrapolation::Hold;
    else if (extrapolate == "polynomial")
        options.extrapolation = Extrapolation::Polynomial;
    else
        raiseValueError(QStringLiteral("extrapolate must be \"hold\" or \"polynomial\", not "
                                       "\"%1\"")
                            .arg(QString::fromStdString(extrapolate)));
    options.transpose = transpose;
    // None and a DetectorMask give no mask here; a file name or an array becomes a PixelMask whose
    // pixels are marked as given.
    options.mask = givenMaskOf(mask);
    options.maskDefects = autoMask;
    // As with extrapolate, an unknown model string raises before any work is done.
    if (model == "auto")
        options.model = FindModel::Auto;
    else if (model == "rows")
        options.model = FindModel::Rows;
    else if (model == "field")
        options.model = FindModel::Field;
    else
        raiseValueError(QStringLiteral("model must be \"auto\", \"rows\" or \"field\", not "
                                       "\"%1\"")
                            .arg(QString::fromStdString(model)));

    // Declared outside the block so the result outlives the GIL release and can be examined once
    // the GIL is held again.
    FindResult result;
    {
        // While the GIL is released, input keeps the buffer requested, so the frame's memory
        // cannot be freed or resized during the copy.
        py::gil_scoped_release release;
        // The finder takes a Frame: one copy of one frame, small beside the
        // finding.
        result = findCurvature(input.frame(0), options);
    }
    // The error is raised only after the block has ended, so the Python exception is created with
    // the GIL held.
    if (!result.ok())
        raiseValueError(refusalText(result));
    // The report goes through JSON text, so the dict has the same keys and values as the CLI's
    // JSON output.
    return py::make_tuple(std::move(result.calibration),
                          dictFromJson(findReportJson(result.report)));
}

} // namespace

// The Python keyword names below differ from the C++ ones in places (auto_mask for autoMask) and
// are bound by position, so reordering them would change which argument is which.
void bindFind(py::module_& module) {
    module.def(
        "find", &find, py::arg("frame"), py::arg("feature") = "auto",
        py::arg("columns") = py::none(), py::arg("rows") = py::none(), py::arg("bin") = py::none(),
        py::arg("order") = py::none(), py::arg("extrapolate") = "hold",
        py::arg("transpose") = false, py::arg("mask") = py::none(), py::arg("auto_mask") = true,
        py::arg("model") = "auto",
        R"doc(find(frame, feature="auto", columns=None, rows=None, bin=None, order=None, extrapolate="hold", transpose=False, mask=None, auto_mask=True, model="auto") -> (Calibration, dict)

Finds the curvature of a feature in one frame, as `rowshift-cli find` does:
the tilt and bow that make the sharpest peak of the column sum over the
whole frame, the line's position measured near that shape in bands of rows
as tall as its signal needs, to a fraction of a pixel, and a polynomial
fitted robustly (outliers rejected) in a Legendre basis, its order chosen by
cross-validation.

frame     a 2-D array (rows, columns) of uint8, uint16, int32, uint32 or
          float32 samples, C-contiguous; never converted.
feature   "bright" (a peak), "dark" (a dip), or "auto": whichever stands
          out most above the noise.
columns   (first, last) pixel columns to search for the feature, both
          included (0 at the left); all columns by default.
rows      (first, last) heights to measure and fit, both included, counted
          from the bottom (y = 0 is frame[-1]); all rows by default.
bin       rows summed into one band before measuring, 1 to 1024; by
          default chosen so that the line stands about 15 noise sigmas out
          of each band (report["bin"], report["binRule"]); a sparse frame is
          fitted pixel by pixel instead (report["method"]: "bands" or
          "pixels").
order     the polynomial's order, 0 to 10; chosen by cross-validation by
          default.
extrapolate  beyond the rows measured (report["measuredRows"]): "hold" the
          end shifts, or "polynomial".
transpose the line runs left to right: the frame is measured transposed and
          the calibration records it (calibration.transposed), so apply()
          and spectrum() move columns with it.
mask      the detector's bad pixels, counted for nothing: an array of the
          frame's shape (non-zero = bad, any dtype) or the name of a file
          holding one frame (as rowshift-cli find --mask).
auto_mask the frame's own defects counted for nothing too: negative codes
          of a counting detector, values at the top of their type, hot and
          dead columns one pixel wide, single pixels far above all their
          neighbours (report["masked"] counts them by reason).
model     "rows": one curve for every column (the strongest line's);
          "field": a shift s(x, y) that depends on the column too, fitted
          to every line that stands out (calibration.field; ValueError
          with fewer than three lines); "auto": the field where it places
          the lines clearly better. report["model"] says which,
          report["lines"] lists every line traced.

Returns the calibration and the report as a dict with the keys of
`rowshift-cli find --json`: "shifts" (the shift of every height y), "trace"
(the measured positions), "order", "recommendedOrder", "rms" (px), "fwhm"
("before", "whole", "linear": the width of the summed profile's main peak
uncorrected and after each correction, None where the correction keeps less
than half the line's counts; "keptShare"), "measuredRows", "extrapolation",
"transposed", "coarseShape", "notes" and more.

Raises ValueError with the finder's reason when no feature stands out of the
noise, too few rows can be measured, a range lies outside the frame, the
fitted shifts are not finite or span more than the frame's width, or the
result is one its own measurements doubt (a feature narrower than a line
can be, no width after the correction, under 90 % of the line's counts
kept in the frame).
)doc");
}

} // namespace rowshift
