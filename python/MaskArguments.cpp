#include "MaskArguments.h"

#include "Errors.h"
#include "FrameArray.h"
#include "FrameFiles.h"
#include "JsonValues.h"

#include "frame/MaskFile.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>

namespace py = pybind11;

namespace rowshift {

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
    const auto flags = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>::
        ensure(bad);
    if (!flags || flags.ndim() != 2)
        throw py::type_error("mask: a 2-D array (rows, columns), non-zero = bad, or a file name");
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
    return std::make_shared<const DetectorMask>(mask.cast<const DetectorMask&>());
}

namespace {

py::tuple stateOf(const DetectorMask& mask) {
    const PixelMask& pixels = mask.pixels;
    std::string reasons(std::size_t(pixels.width()) * std::size_t(pixels.height()), '\0');
    for (int r = 0; r < pixels.height(); ++r)
        std::memcpy(reasons.data() + std::size_t(r) * std::size_t(pixels.width()),
                    pixels.row(r).data(), std::size_t(pixels.width()));
    return py::make_tuple(pixels.width(), pixels.height(), py::bytes(reasons),
                          mask.values.sentinels, mask.values.topFrom);
}

DetectorMask maskFromState(const py::tuple& state) {
    if (state.size() != 5)
        raiseValueError(QStringLiteral("a pickled DetectorMask of another form"));
    DetectorMask mask;
    const int width = state[0].cast<int>(), height = state[1].cast<int>();
    const std::string reasons = state[2].cast<std::string>();
    if (width < 0 || height < 0 ||
        reasons.size() != std::size_t(width) * std::size_t(height))
        raiseValueError(QStringLiteral("a pickled DetectorMask whose pixels do not fit its size"));
    mask.pixels = PixelMask(width, height);
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x) {
            const auto reason = std::uint8_t(reasons[std::size_t(r) * std::size_t(width) +
                                                     std::size_t(x)]);
            if (reason >= MaskReasonCount)
                raiseValueError(QStringLiteral("a pickled DetectorMask with an unknown reason"));
            if (reason != 0)
                mask.pixels.mark(x, r, MaskReason(reason));
        }
    mask.values.sentinels = state[3].cast<bool>();
    mask.values.topFrom = state[4].cast<std::optional<double>>();
    return mask;
}

} // namespace

void bindDetectorMask(py::module_& module) {
    py::class_<DetectorMask>(module, "DetectorMask", R"doc(What a series counts for nothing, as detector_mask() finds it: the pixels
masked in every frame, each with its reason, and the rules each frame's
own values are judged by (the sentinels of a counting detector, the top of
the sample type). spectrum() and spectrum_partial() take it as `mask`.
)doc")
        .def_property_readonly(
            "shape", [](const DetectorMask& mask) {
                return py::make_tuple(mask.pixels.height(), mask.pixels.width());
            })
        .def_property_readonly(
            "masked",
            [](const DetectorMask& mask) { return dictFromJson(maskCountsJson(mask.pixels.counts())); },
            "The pixels masked, by reason (the keys of the spectrum report's \"masked\").")
        .def(py::pickle(&stateOf, &maskFromState));
}

} // namespace rowshift
