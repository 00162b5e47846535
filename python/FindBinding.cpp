#include "Bindings.h"
#include "Errors.h"
#include "FrameArray.h"
#include "JsonValues.h"

#include "find/CurvatureFinder.h"

#include <pybind11/stl.h>

#include <optional>
#include <utility>

namespace py = pybind11;

namespace {

using IndexRange = std::optional<std::pair<int, int>>;

std::optional<SampleRange> sampleRange(const IndexRange& range) {
    if (!range)
        return std::nullopt;
    return SampleRange{range->first, range->second};
}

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

py::tuple find(const py::buffer& frame, const std::string& feature, const IndexRange& columns,
               const IndexRange& rows, int bin, std::optional<int> order) {
    const FrameArray input(frame, "frame");
    if (input.isStack())
        raiseValueError(QStringLiteral("frame: find measures one frame (rows, columns); pass "
                                       "stack[k] for frame k of a stack"));
    FindOptions options;
    options.feature = polarityOf(feature);
    options.columns = sampleRange(columns);
    options.rows = sampleRange(rows);
    options.bin = bin;
    options.order = order;

    FindResult result;
    {
        py::gil_scoped_release release;
        // The finder takes a Frame: one copy of one frame, small beside the
        // finding.
        result = findCurvature(input.frame(0), options);
    }
    if (!result.ok())
        raiseValueError(result.error);
    return py::make_tuple(std::move(result.calibration),
                          dictFromJson(findReportJson(result.report)));
}

} // namespace

void bindFind(py::module_& module) {
    module.def(
        "find", &find, py::arg("frame"), py::arg("feature") = "auto",
        py::arg("columns") = py::none(), py::arg("rows") = py::none(), py::arg("bin") = 1,
        py::arg("order") = py::none(),
        R"doc(find(frame, feature="auto", columns=None, rows=None, bin=1, order=None) -> (Calibration, dict)

Finds the curvature of a feature in one frame, as `rowshift-cli find` does:
the feature is located in the column sum, its position measured in every row
(or band of `bin` rows summed, for faint data) to a fraction of a pixel, and
a polynomial fitted robustly (outliers rejected) in a Legendre basis.

frame     a 2-D array (rows, columns) of uint8, uint16, int32, uint32 or
          float32 samples, C-contiguous; never converted.
feature   "bright" (a peak), "dark" (a dip), or "auto": whichever stands
          out most above the noise.
columns   (first, last) pixel columns to search for the feature, both
          included (0 at the left); all columns by default.
rows      (first, last) heights to measure and fit, both included, counted
          from the bottom (y = 0 is frame[-1]); all rows by default.
bin       rows summed into one band before measuring, 1 to 1024.
order     the polynomial's order, 0 to 10; chosen by AICc by default.

Returns the calibration and the report as a dict with the keys of
`rowshift-cli find --json`: "shifts" (the shift of every height y), "trace"
(the measured positions), "order", "recommendedOrder", "rms" (px), "fwhm"
("before", "whole", "linear": the width of the summed profile's main peak
uncorrected and after each correction), "notes" and more.

Raises ValueError with the finder's reason when no feature stands out of the
noise, too few rows can be measured, or a range lies outside the frame.
)doc");
}
