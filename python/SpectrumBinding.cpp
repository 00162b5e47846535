#include "Bindings.h"
#include "Errors.h"
#include "FrameArray.h"
#include "JsonValues.h"
#include "ShiftArguments.h"

#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumExport.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <climits>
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
    report.insert(QStringLiteral("shift"), options.shift.kind == ShiftKind::Linear
                                               ? QStringLiteral("linear")
                                               : QStringLiteral("whole"));
    report.insert(QStringLiteral("align"), options.align);
    report.insert(QStringLiteral("reference"), options.reference);
    const SampleRange columns = options.columns.value_or(SampleRange{0, spectrum.width - 1});
    report.insert(QStringLiteral("columns"), QJsonObject{{QStringLiteral("from"), columns.from},
                                                         {QStringLiteral("to"), columns.to}});
    return dictFromJson(report);
}

SpectrumOptions optionsFor(const std::string& shift, int oversample, bool align, int reference,
                           const std::optional<std::pair<int, int>>& columns) {
    SpectrumOptions options;
    options.shift.kind = shiftKindOf(shift);
    options.oversample = oversample;
    options.align = align;
    options.reference = reference;
    if (columns)
        options.columns = SampleRange{columns->first, columns->second};
    return options;
}

std::optional<Frame> darkFrameOf(const std::optional<py::buffer>& dark) {
    if (!dark)
        return std::nullopt;
    const FrameArray darkArray(*dark, "dark");
    if (darkArray.isStack())
        raiseValueError(QStringLiteral("dark: the dark frame is one frame (rows, columns), "
                                       "not a stack"));
    return darkArray.frame(0);
}

// The frames of `input`, numbered from `first` in the series, through one
// builder. The reference is taken from `profile` when given, else from the
// frames themselves when it is one of them.
SpectrumPartial sumFrames(const FrameArray& input, const Calibration& calibration,
                          const SpectrumOptions& options, const std::optional<Frame>& dark,
                          int first, std::optional<std::vector<double>> profile) {
    QString problem;
    std::size_t failedFrame = 0;
    SpectrumPartial result;
    {
        py::gil_scoped_release release;
        SpectrumBuilder builder(calibration, options, dark ? &*dark : nullptr, first);
        problem = builder.problem();
        // One frame at a time through one reused Frame: the builder takes
        // Frames, and memory stays that of a frame whatever the stack.
        Frame frame;
        const long long referenceAt = (long long)options.reference - first;
        if (problem.isEmpty() && options.align && profile) {
            problem = builder.setReferenceProfile(std::move(*profile));
        } else if (problem.isEmpty() && options.align && referenceAt > 0 &&
                   referenceAt < (long long)input.frameCount()) {
            input.copyFrameInto(std::size_t(referenceAt), frame);
            problem = builder.setReference(frame);
            failedFrame = std::size_t(referenceAt);
        }
        for (std::size_t f = 0; problem.isEmpty() && f < input.frameCount(); ++f) {
            input.copyFrameInto(f, frame);
            problem = builder.add(frame);
            failedFrame = f;
        }
        if (problem.isEmpty())
            result = builder.partial();
    }
    if (!problem.isEmpty()) {
        if (input.isStack())
            raiseValueError(QStringLiteral("frames[%1]: %2").arg(first + failedFrame).arg(problem));
        raiseValueError(QStringLiteral("frames: %1").arg(problem));
    }
    return result;
}

py::tuple resultOf(const SpectrumPartial& partial) {
    const Spectrum result = finishSpectrum(partial);
    return py::make_tuple(doubles(result.column), doubles(result.counts), doubles(result.pixels),
                          reportOf(result, partial.options));
}

FrameArray checkedFrames(const py::buffer& frames, const Calibration& calibration) {
    FrameArray input(frames, "frames");
    checkFrameHeight(calibration, input.height(), "frames");
    if (input.frameCount() == 0)
        raiseValueError(QStringLiteral("frames: the stack holds no frames"));
    return input;
}

py::tuple spectrum(const py::buffer& frames, const Calibration& calibration,
                   const std::string& shift, int oversample, bool align, int reference,
                   const std::optional<py::buffer>& dark,
                   const std::optional<std::pair<int, int>>& columns) {
    const FrameArray input = checkedFrames(frames, calibration);
    const SpectrumOptions options = optionsFor(shift, oversample, align, reference, columns);
    if (reference < 0 || std::size_t(reference) >= input.frameCount())
        raiseValueError(QStringLiteral("reference must be a frame from 0 to %1, not %2")
                            .arg(input.frameCount() - 1)
                            .arg(reference));
    return resultOf(sumFrames(input, calibration, options, darkFrameOf(dark), 0, std::nullopt));
}

SpectrumPartial spectrumPartial(const py::buffer& frames, const Calibration& calibration, int first,
                                const std::string& shift, int oversample, bool align, int reference,
                                const std::optional<py::buffer>& dark,
                                const std::optional<std::pair<int, int>>& columns,
                                std::optional<std::vector<double>> referenceProfile) {
    const FrameArray input = checkedFrames(frames, calibration);
    const SpectrumOptions options = optionsFor(shift, oversample, align, reference, columns);
    if (first < 0 || (long long)first + (long long)input.frameCount() > INT_MAX)
        raiseValueError(QStringLiteral("first must be a frame index from 0, not %1").arg(first));
    if (reference < 0)
        raiseValueError(QStringLiteral("reference must be a frame from 0, not %1").arg(reference));
    return sumFrames(input, calibration, options, darkFrameOf(dark), first,
                     std::move(referenceProfile));
}

py::array_t<double> alignmentProfile(const py::buffer& frames, const Calibration& calibration,
                                     std::size_t index, const std::optional<py::buffer>& dark,
                                     const std::optional<std::pair<int, int>>& columns) {
    const FrameArray input = checkedFrames(frames, calibration);
    if (index >= input.frameCount())
        raiseValueError(QStringLiteral("index must be a frame from 0 to %1, not %2")
                            .arg(input.frameCount() - 1)
                            .arg(index));
    const SpectrumOptions options = optionsFor("whole", 1, true, 0, columns);
    const std::optional<Frame> darkFrame = darkFrameOf(dark);
    SpectrumBuilder builder(calibration, options, darkFrame ? &*darkFrame : nullptr);
    QString problem = builder.problem();
    if (problem.isEmpty())
        problem = builder.setReference(input.frame(index));
    if (!problem.isEmpty()) {
        if (input.isStack())
            raiseValueError(QStringLiteral("frames[%1]: %2").arg(index).arg(problem));
        raiseValueError(QStringLiteral("frames: %1").arg(problem));
    }
    return doubles(builder.referenceProfile());
}

SpectrumPartial combined(const SpectrumPartial& earlier, const SpectrumPartial& later) {
    SpectrumPartial result = earlier;
    if (QString problem = appendPartial(result, later); !problem.isEmpty())
        raiseValueError(problem);
    return result;
}

// A partial travels between processes as plain values: its options, its
// frames' drifts and its tree's nodes as float64 arrays.
constexpr int PartialStateVersion = 1;

py::tuple partialState(const SpectrumPartial& partial) {
    const SpectrumOptions& o = partial.options;
    py::object columns = py::none();
    if (o.columns)
        columns = py::make_tuple(o.columns->from, o.columns->to);
    py::list frames;
    for (const FrameDrift& f : partial.frames)
        frames.append(py::make_tuple(f.index, f.drift, f.correlation, utf8(f.status)));
    py::list nodes;
    for (const FrameSums::Node& node : partial.sums.nodes())
        nodes.append(py::make_tuple(node.first, node.level, doubles(node.sums.counts),
                                    doubles(node.sums.pixels)));
    return py::make_tuple(PartialStateVersion, int(o.shift.kind), o.oversample, o.align,
                          o.reference, columns, o.minCorrelation, o.maxDrift, partial.width,
                          partial.height, frames, partial.sums.first(), nodes);
}

SpectrumPartial partialFromState(const py::tuple& state) {
    if (state.size() != 13 || state[0].cast<int>() != PartialStateVersion)
        raiseValueError(QStringLiteral("not a pickled SpectrumPartial of this version"));
    SpectrumPartial partial;
    SpectrumOptions& o = partial.options;
    const int kind = state[1].cast<int>();
    if (kind != int(ShiftKind::Whole) && kind != int(ShiftKind::Linear))
        raiseValueError(QStringLiteral("a pickled SpectrumPartial: unknown shift"));
    o.shift.kind = ShiftKind(kind);
    o.oversample = state[2].cast<int>();
    o.align = state[3].cast<bool>();
    o.reference = state[4].cast<int>();
    if (!state[5].is_none()) {
        const auto columns = state[5].cast<std::pair<int, int>>();
        o.columns = SampleRange{columns.first, columns.second};
    }
    o.minCorrelation = state[6].cast<double>();
    o.maxDrift = state[7].cast<int>();
    partial.width = state[8].cast<int>();
    partial.height = state[9].cast<int>();
    for (const py::handle f : state[10].cast<py::list>()) {
        const auto t = f.cast<py::tuple>();
        partial.frames.push_back({t[0].cast<int>(), t[1].cast<double>(), t[2].cast<double>(),
                                  QString::fromStdString(t[3].cast<std::string>())});
    }
    std::vector<FrameSums::Node> nodes;
    for (const py::handle n : state[12].cast<py::list>()) {
        const auto t = n.cast<py::tuple>();
        nodes.push_back(
            {t[0].cast<int>(), t[1].cast<int>(),
             BinSums{t[2].cast<std::vector<double>>(), t[3].cast<std::vector<double>>()}});
    }
    const std::size_t bins = nodes.empty() ? 0 : nodes.front().sums.counts.size();
    const bool sized = !o.columns || partial.width == 0 ||
                       bins == std::size_t(o.columns->to - o.columns->from + 1) *
                                   std::size_t(std::max(o.oversample, 0));
    if (QString problem =
            FrameSums::fromNodes(state[11].cast<int>(), std::move(nodes), partial.sums);
        !problem.isEmpty() || !sized ||
        partial.sums.end() - partial.sums.first() != int(partial.frames.size()))
        raiseValueError(QStringLiteral("a pickled SpectrumPartial whose sums do not fit its "
                                       "frames"));
    return partial;
}

} // namespace

void bindSpectrumPartial(py::module_& module);

void bindSpectrum(py::module_& module) {
    module.def(
        "spectrum", &spectrum, py::arg("frames"), py::arg("calibration"),
        py::arg("shift") = "whole", py::arg("oversample") = 1, py::arg("align") = false,
        py::arg("reference") = 0, py::arg("dark") = py::none(), py::arg("columns") = py::none(),
        R"doc(spectrum(frames, calibration, shift="whole", oversample=1, align=False, reference=0, dark=None, columns=None) -> (columns, counts, pixels, report)

The spectrum of a series, as `rowshift-cli spectrum` makes it: every frame
straightened by the calibration (nothing written per frame), optionally
aligned against the drift between frames, and its rows summed down the
columns. Frames are taken one at a time, so memory stays that of a frame.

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

Returns four things: float64 arrays of the bins' centres in input columns,
the summed counts and the real pixels that went into each bin (fill never
counts: divide by it to normalise the edge bins), and the report of
`rowshift-cli spectrum --json` as a dict: "frames" (per frame: "index",
"drift" in columns, "correlation", "status"), "fwhm" and "peakColumn" of the
main peak, "totals" and the options used.

Raises ValueError naming the frame for frames of another size, and for a
bad option or dark frame.
)doc");
    bindSpectrumPartial(module);
}

void bindSpectrumPartial(py::module_& module) {
    py::class_<SpectrumPartial>(module, "SpectrumPartial",
                                R"doc(What a run of consecutive frames adds to a spectrum.

Made by spectrum_partial(), put together with combine() and finished with
finish(): the very results of spectrum() over all the frames, bit for bit,
whichever processes made the runs and in whatever grouping they are
combined. Each frame's bins are summed on their own, and the frames' sums
are added up along a binary tree fixed by the frame indices alone (a node
holding frames [i 2^k, (i + 1) 2^k) is always its left half plus its right
half), so every addition has the same two operands however the series was
split. It pickles, to travel between processes.
)doc")
        .def_property_readonly(
            "first", [](const SpectrumPartial& p) { return p.sums.first(); },
            "The index in the series of its first frame.")
        .def_property_readonly(
            "end", [](const SpectrumPartial& p) { return p.sums.end(); },
            "One past the index of its last frame.")
        .def("finish", &resultOf, R"doc(finish() -> (columns, counts, pixels, report)

The spectrum of its frames, as spectrum() returns it.
)doc")
        .def(py::pickle(&partialState, &partialFromState))
        .def("__repr__", [](const SpectrumPartial& p) {
            return utf8(QStringLiteral("<rowshift.SpectrumPartial of frames %1 to %2>")
                            .arg(p.sums.first())
                            .arg(p.sums.end() - 1));
        });

    module.def(
        "spectrum_partial", &spectrumPartial, py::arg("frames"), py::arg("calibration"),
        py::kw_only(), py::arg("first") = 0, py::arg("shift") = "whole", py::arg("oversample") = 1,
        py::arg("align") = false, py::arg("reference") = 0, py::arg("dark") = py::none(),
        py::arg("columns") = py::none(), py::arg("reference_profile") = py::none(),
        R"doc(spectrum_partial(frames, calibration, *, first=0, shift="whole", oversample=1, align=False, reference=0, dark=None, columns=None, reference_profile=None) -> SpectrumPartial

The part of a spectrum that the frames of one run of a series add: frames
are the series' frames first, first + 1, ...; the other arguments are
spectrum()'s. With align, the frames are aligned to `reference_profile`
(alignment_profile() of the series' reference frame) when it is given, else
to the reference frame when it is among these frames, which must then start
at it or hold it.

Raises ValueError as spectrum() does, naming the frame by its index in the
series.
)doc");

    module.def("combine", &combined, py::arg("earlier"), py::arg("later"),
               R"doc(combine(earlier, later) -> SpectrumPartial

The partial of earlier's frames followed by later's: later must start where
earlier ends, with the same options and frame size (else ValueError).
)doc");

    module.def(
        "alignment_profile", &alignmentProfile, py::arg("frames"), py::arg("calibration"),
        py::kw_only(), py::arg("index") = 0, py::arg("dark") = py::none(),
        py::arg("columns") = py::none(),
        R"doc(alignment_profile(frames, calibration, *, index=0, dark=None, columns=None) -> numpy.ndarray

The profile spectrum(align=True) aligns frames to: frame `index` of a frame
or stack (the series' reference frame) straightened by exact shifts and summed down its columns (over `columns`),
as float64. Computed once, it is what spectrum_partial() takes as
reference_profile.
)doc");
}
