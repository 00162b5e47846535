#include "Bindings.h"
#include "Errors.h"
#include "FrameArray.h"
#include "JsonValues.h"
#include "ShiftArguments.h"

#include "imageops/ShiftKindName.h"
#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumExport.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <utility>

namespace py = pybind11;

namespace {

py::array_t<double> doubles(const std::vector<double>& values) {
    return py::array_t<double>(py::ssize_t(values.size()), values.data());
}

// What `rowshift-cli spectrum --json` says beside the curve, less what only
// files have (their names, the calibration's and the dark frame's file).
py::dict reportOf(const Spectrum& spectrum, const SpectrumOptions& options) {
    QJsonObject report = spectrumJson(spectrum);
    report.insert(QStringLiteral("shift"), shiftKindName(options.shift.kind));
    report.insert(QStringLiteral("align"), options.align);
    report.insert(QStringLiteral("reference"), options.reference);
    report.insert(QStringLiteral("maxDrift"), options.maxDrift == AnyLag
                                                  ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(options.maxDrift));
    report.insert(QStringLiteral("cosmics"), options.cosmics);
    report.insert(QStringLiteral("gain"), options.gain);
    report.insert(QStringLiteral("readNoise"), options.readNoise ? QJsonValue(*options.readNoise)
                                                                 : QJsonValue(QJsonValue::Null));
    const SampleRange columns = options.columns.value_or(SampleRange{0, spectrum.width - 1});
    report.insert(QStringLiteral("columns"), QJsonObject{{QStringLiteral("from"), columns.from},
                                                         {QStringLiteral("to"), columns.to}});
    py::dict dict = dictFromJson(report);
    dict["error"] = doubles(spectrum.error);
    if (!spectrum.energy.empty())
        dict["energy"] = doubles(spectrum.energy);
    return dict;
}

// "auto" or a column.
std::optional<double> zeroColumn(const py::object& zero) {
    if (py::isinstance<py::str>(zero)) {
        if (zero.cast<std::string>() != "auto")
            raiseValueError(QStringLiteral("zero must be \"auto\" or a column, not \"%1\"")
                                .arg(QString::fromStdString(zero.cast<std::string>())));
        return std::nullopt;
    }
    return zero.cast<double>();
}

py::tuple spectrum(const py::buffer& frames, const std::optional<Calibration>& given,
                   const std::string& shift, int oversample, bool align, int reference,
                   const std::optional<py::buffer>& dark,
                   const std::optional<std::pair<int, int>>& columns, std::optional<int> maxDrift,
                   bool cosmics, double gain, std::optional<double> readNoise,
                   std::optional<double> dispersion, const py::object& zero, bool transpose) {
    const FrameArray input(frames, "frames");
    std::optional<Calibration> calibration = given;
    if (calibration) {
        calibration->transposed = calibration->transposed || transpose;
        checkFrameSize(*calibration, input.width(), input.height(), "frames");
    }
    SpectrumOptions options;
    if (maxDrift) {
        if (*maxDrift < 0)
            raiseValueError(QStringLiteral("max_drift must be a number of columns from 0, not %1")
                                .arg(*maxDrift));
        options.maxDrift = *maxDrift;
    }
    options.cosmics = cosmics;
    options.gain = gain;
    options.readNoise = readNoise;
    options.dispersion = dispersion;
    options.zero = zeroColumn(zero);
    options.transposed = transpose;
    options.shift.kind = shiftKindOf(shift);
    options.oversample = oversample;
    options.align = align;
    options.reference = reference;
    if (columns)
        options.columns = SampleRange{columns->first, columns->second};
    if (input.frameCount() == 0)
        raiseValueError(QStringLiteral("frames: the stack holds no frames"));
    if (reference < 0 || std::size_t(reference) >= input.frameCount())
        raiseValueError(QStringLiteral("reference must be a frame from 0 to %1, not %2")
                            .arg(input.frameCount() - 1)
                            .arg(reference));
    std::optional<Frame> darkFrame;
    if (dark) {
        const FrameArray darkArray(*dark, "dark");
        if (darkArray.isStack())
            raiseValueError(QStringLiteral("dark: the dark frame is one frame (rows, columns), "
                                           "not a stack"));
        darkFrame = darkArray.frame(0);
    }

    QString problem;
    std::size_t failedFrame = 0;
    Spectrum result;
    {
        py::gil_scoped_release release;
        const Frame* darkPointer = darkFrame ? &*darkFrame : nullptr;
        SpectrumBuilder builder = calibration ? SpectrumBuilder(*calibration, options, darkPointer)
                                              : SpectrumBuilder(options, darkPointer);
        problem = builder.problem();
        // One frame at a time through one reused Frame: the builder takes
        // Frames, and memory stays that of a frame whatever the stack.
        Frame frame;
        if (problem.isEmpty() && align && reference != 0) {
            input.copyFrameInto(std::size_t(reference), frame);
            problem = builder.setReference(frame);
            failedFrame = std::size_t(reference);
        }
        // Cosmics judged against the other frames: every frame is surveyed
        // before any is added.
        if (cosmics && input.frameCount() >= 3)
            for (std::size_t f = 0; problem.isEmpty() && f < input.frameCount(); ++f) {
                input.copyFrameInto(f, frame);
                problem = builder.survey(frame);
                failedFrame = f;
            }
        for (std::size_t f = 0; problem.isEmpty() && f < input.frameCount(); ++f) {
            input.copyFrameInto(f, frame);
            problem = builder.add(frame);
            failedFrame = f;
        }
        if (problem.isEmpty())
            result = builder.finish();
    }
    if (!problem.isEmpty()) {
        if (input.isStack())
            raiseValueError(QStringLiteral("frames[%1]: %2").arg(failedFrame).arg(problem));
        raiseValueError(QStringLiteral("frames: %1").arg(problem));
    }
    return py::make_tuple(doubles(result.column), doubles(result.counts), doubles(result.pixels),
                          reportOf(result, options));
}

} // namespace

void bindSpectrum(py::module_& module) {
    module.def(
        "spectrum", &spectrum, py::arg("frames"), py::arg("calibration") = py::none(),
        py::arg("shift") = "whole", py::arg("oversample") = 1, py::arg("align") = false,
        py::arg("reference") = 0, py::arg("dark") = py::none(), py::arg("columns") = py::none(),
        py::arg("max_drift") = py::none(), py::arg("cosmics") = false, py::arg("gain") = 1.0,
        py::arg("read_noise") = py::none(), py::arg("dispersion") = py::none(),
        py::arg("zero") = "auto", py::arg("transpose") = false,
        R"doc(spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=0, dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None, dispersion=None, zero="auto", transpose=False) -> (columns, counts, pixels, report)

The spectrum of a series, as `rowshift-cli spectrum` makes it: every frame
straightened by the calibration (nothing written per frame; without one
its rows are summed as they are), optionally cleaned of cosmic-ray hits
and aligned against the drift between frames, and its rows summed down
the columns. Frames are taken one at a time, so memory stays that of a
frame or two.

frames      a 2-D frame or a 3-D stack (frames, rows, columns) of uint8,
            uint16, int32, uint32 or float32 samples, C-contiguous, with
            calibration.height rows; never converted.
shift       "whole" or "linear", as in apply().
oversample  bins per column, 1 to 32: each shifted row is rebinned,
            flux-conserving, onto a grid that much finer.
align       measure each frame's drift by cross-correlating its summed
            profile with the reference frame's, and undo it before adding.
reference   the frame the others are aligned to.
dark        a dark frame (rows, columns) subtracted from every frame first.
columns     (first, last) columns, both included, that the spectrum covers
            and the alignment looks at; all by default.
max_drift   look for drifts of up to this many columns only (default any
            that leaves half the columns overlapping); a frame whose best
            drift is at the limit is "beyond-max-drift" and added unaligned.
cosmics     replace cosmic-ray hits first: against the other frames with
            three or more, within each frame otherwise, in units of each
            pixel's expected noise (photon-counting pixels of a few counts
            are kept).
gain        counts per photon (1 for counting data).
read_noise  read noise in counts: the error bars' (default 0); for cosmics
            estimated from each frame when not given.
dispersion  energy per column: report["energy"] = (column - zero) * dispersion.
zero        "auto" (the centre of the main peak) or the column of energy 0.
transpose   the lines run left to right: every frame is turned first (a
            transposed calibration says so itself).

Returns four things: float64 arrays of the bins' centres in input columns,
the summed counts and the real pixels that went into each bin (fill never
counts: divide by it to normalise the edge bins), and the report of
`rowshift-cli spectrum --json` as a dict: "frames" (per frame: "index",
"drift" in columns, "correlation", "status", "cosmics"), "fwhm" and
"peakColumn" of the main peak, "totals" and the options used, and beside
them two float64 arrays: "error" (the standard deviation of each bin's
counts) and, with a dispersion, "energy" (each bin's), whose zero column and
dispersion are in "energyAxis".

Raises ValueError naming the frame for frames of another size, and for a
bad option or dark frame.
)doc");
}
