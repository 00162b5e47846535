/*
 * Turns Python mask arguments into core masks and binds rowshift.DetectorMask. givenMaskOf accepts
 * a file name, read with the GIL released, or any array whose non-zero entries become pixels
 * marked Given. None and DetectorMask objects give no given mask; detectorMaskOf instead takes a
 * DetectorMask as a shared copy. A DetectorMask pickles as its width, height, the flat places and
 * reasons of its masked pixels, and its value rules. Unpickling also accepts a five-part form that
 * holds one reason byte per pixel.
 */
#include "MaskArguments.h"

#include "Errors.h"
#include "FrameArray.h"
#include "FrameFiles.h"
#include "JsonValues.h"

#include "frame/MaskFile.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <span>
#include <vector>

namespace py = pybind11;

namespace rowshift {

// None and a DetectorMask give nothing here; a DetectorMask is taken up by detectorMaskOf instead.
std::optional<PixelMask> givenMaskOf(const py::handle& mask) {
    if (mask.is_none() || py::isinstance<DetectorMask>(mask))
        return std::nullopt;
    if (const std::optional<QString> path = pathOf(mask)) {
        MaskFileRead read;
        {
            py::gil_scoped_release release;
            read = readMaskFile(*path);
        }
        if (!read.ok())
            raiseOSError(read.error);
        return std::move(read.mask);
    }
    // Any dtype: what is not 0 is bad, as NeXus's pixel_mask counts it.
    const py::object bad = py::module_::import("numpy").attr("not_equal")(mask, 0);
    const auto flags =
        py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::ensure(bad);
    if (!flags || flags.ndim() != 2)
        throw py::type_error("mask: a 2-D array (rows, columns), non-zero = bad, or a file name");
    // PixelMask takes the width first, so shape(1), the columns, comes before shape(0), the rows.
    // The mask's shape is not compared with any frame here.
    PixelMask result(int(flags.shape(1)), int(flags.shape(0)));
    const auto view = flags.unchecked<2>();
    for (py::ssize_t r = 0; r < view.shape(0); ++r)
        for (py::ssize_t x = 0; x < view.shape(1); ++x)
            if (view(r, x))
                result.mark(int(x), int(r), MaskReason::Given);
    return result;
}

std::shared_ptr<const DetectorMask> detectorMaskOf(const py::handle& mask) {
    if (!py::isinstance<DetectorMask>(mask))
        return nullptr;
    // The mask is copied into a new shared object, so later changes to the Python object do not
    // reach it.
    return std::make_shared<const DetectorMask>(mask.cast<const DetectorMask&>());
}

namespace {

// A mask travels to every task of a cluster: as its masked pixels alone
// (their places, row after row, and their reasons), so that a detector
// without defects costs a few bytes, not one byte a pixel.
py::tuple stateOf(const DetectorMask& mask) {
    // Each place is r * width + x, so pixel x = 3 of row 2 in a width-100 mask is 203;
    // rowHasMasked lets rows with no masked pixel be skipped.
    const PixelMask& pixels = mask.pixels;
    std::vector<std::int64_t> places;
    std::vector<std::uint8_t> reasons;
    for (int r = 0; r < pixels.height(); ++r) {
        if (!pixels.rowHasMasked(r))
            continue;
        const std::span<const std::uint8_t> row = pixels.row(r);
        for (int x = 0; x < pixels.width(); ++x)
            if (row[std::size_t(x)] != 0) {
                places.push_back(std::int64_t(r) * pixels.width() + x);
                reasons.push_back(row[std::size_t(x)]);
            }
    }
    // Six parts: width, height, places, reasons and the two value rules, as the six-part branch of
    // maskFromState expects them.
    return py::make_tuple(pixels.width(), pixels.height(),
                          py::array_t<std::int64_t>(py::ssize_t(places.size()), places.data()),
                          py::array_t<std::uint8_t>(py::ssize_t(reasons.size()), reasons.data()),
                          mask.values.sentinels, mask.values.topFrom);
}

// Reason 0 means not masked and is skipped. The place is split back into column and row, so 203
// with width 100 gives x = 3 and row 2.
void markReason(PixelMask& pixels, std::int64_t place, std::uint8_t reason) {
    if (reason >= MaskReasonCount)
        raiseValueError(QStringLiteral("a pickled DetectorMask with an unknown reason"));
    if (reason != 0)
        pixels.mark(int(place % pixels.width()), int(place / pixels.width()), MaskReason(reason));
}

DetectorMask maskFromState(const py::tuple& state) {
    // Six parts: the masked pixels' places and reasons; five (as earlier
    // releases pickled it): one reason a pixel.
    if (state.size() != 5 && state.size() != 6)
        raiseValueError(QStringLiteral("a pickled DetectorMask of another form"));
    DetectorMask mask;
    // Negative sizes are refused before PixelMask is built from them.
    const int width = state[0].cast<int>(), height = state[1].cast<int>();
    if (width < 0 || height < 0)
        raiseValueError(QStringLiteral("a pickled DetectorMask whose pixels do not fit its size"));
    mask.pixels = PixelMask(width, height);
    const auto pixelCount = std::int64_t(width) * std::int64_t(height);
    // In the five-part form the reasons arrive as a bytes string with exactly one byte per pixel.
    if (state.size() == 5) {
        const std::string reasons = state[2].cast<std::string>();
        if (std::int64_t(reasons.size()) != pixelCount)
            raiseValueError(
                QStringLiteral("a pickled DetectorMask whose pixels do not fit its size"));
        for (std::int64_t i = 0; i < pixelCount; ++i)
            markReason(mask.pixels, i, std::uint8_t(reasons[std::size_t(i)]));
    } else {
        const auto places =
            state[2].cast<py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>>();
        const auto reasons =
            state[3].cast<py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>>();
        // Places and reasons must be 1-D arrays of equal length, and each place must lie within
        // width times height.
        if (places.ndim() != 1 || reasons.ndim() != 1 || places.size() != reasons.size())
            raiseValueError(
                QStringLiteral("a pickled DetectorMask whose pixels do not fit its size"));
        for (py::ssize_t i = 0; i < places.size(); ++i) {
            const std::int64_t place = places.data()[i];
            if (place < 0 || place >= pixelCount)
                raiseValueError(
                    QStringLiteral("a pickled DetectorMask whose pixels do not fit its size"));
            markReason(mask.pixels, place, reasons.data()[i]);
        }
    }
    // The value rules are the last two items in both forms: they start at index 3 in a five-part
    // state and at index 4 in a six-part one.
    const std::size_t rules = state.size() - 2;
    mask.values.sentinels = state[rules].cast<bool>();
    mask.values.topFrom = state[rules + 1].cast<std::optional<double>>();
    return mask;
}

} // namespace

void bindDetectorMask(py::module_& module) {
    py::class_<DetectorMask>(
        module, "DetectorMask",
        R"doc(What a series counts for nothing, as detector_mask() finds it: the pixels
masked in every frame, each with its reason, and the rules each frame's
own values are judged by (the sentinels of a counting detector, the top of
the sample type). spectrum() and spectrum_partial() take it as `mask`.
)doc")
        .def_property_readonly("shape",
                               [](const DetectorMask& mask) {
                                   return py::make_tuple(mask.pixels.height(), mask.pixels.width());
                               })
        .def_property_readonly(
            "masked",
            [](const DetectorMask& mask) {
                // The counts of masked pixels by reason, converted to a dict through the same JSON
                // form the spectrum report uses.
                return dictFromJson(maskCountsJson(mask.pixels.counts()));
            },
            "The pixels masked, by reason (the keys of the spectrum report's \"masked\").")
        .def(py::pickle(&stateOf, &maskFromState));
}

} // namespace rowshift
