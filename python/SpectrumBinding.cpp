/*
 * Binds the spectrum functions and the SpectrumPartial type. Each entry point wraps its frames in
 * Frames (a numpy array read in place, or FrameFiles read from disk), turns and checks the
 * calibration, and converts the keywords through SpectrumArguments and optionsFor. It then
 * resolves the mask and the dark frame and calls the summing code with the interpreter lock
 * released. A SumFailure comes back as an exception naming the frame. Otherwise the PartialSum is
 * returned as a SpectrumPartial or finished at once into (columns, counts, pixels, report). A
 * SpectrumPartial pickles as a versioned tuple of plain values, so runs summed in other processes
 * can be combined.
 */
#include "Bindings.h"
#include "Errors.h"
#include "FrameArray.h"
#include "FrameFiles.h"
#include "JsonValues.h"
#include "MaskArguments.h"
#include "ShiftArguments.h"

#include "pipeline/SpectrumRequest.h"
#include "spectrum/DefectSurvey.h"
#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumExport.h"
#include "spectrum/SpectrumSum.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <QDir>

#include <climits>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace py = pybind11;

namespace rowshift {

namespace {

// Copies values into a new 1-D float64 array, because no base object is given to keep the vector's
// storage alive. An empty vector gives an array of length 0.
py::array_t<double> doubles(const std::vector<double>& values) {
    return py::array_t<double>(py::ssize_t(values.size()), values.data());
}

// What `rowshift-cli spectrum --json` says beside the curve, less what only
// files have (their names, the calibration's and the dark frame's file).
py::dict reportOf(const Spectrum& spectrum, const SpectrumOptions& options) {
    // The JSON report is turned into a dict first, and the two float64 arrays are added beside its
    // keys. energy appears only when the spectrum has energies.
    py::dict dict = dictFromJson(spectrumReport(spectrum, options));
    dict["error"] = doubles(spectrum.error);
    if (!spectrum.energy.empty())
        dict["energy"] = doubles(spectrum.energy);
    return dict;
}

// The spectrum's options as the Python arguments give them.
struct SpectrumArguments {
    // The defaults equal the Python keywords' defaults. The functions that take only a few options
    // (alignment profiles, drift measurement, hit-look levels) set those few and leave the rest as
    // spectrum() would.
    std::string shift = "whole";
    int oversample = 1;
    bool align = false;
    int reference = 0;
    std::optional<std::pair<int, int>> columns;
    std::optional<int> maxDrift;
    bool cosmics = false;
    double gain = 1;
    std::optional<double> readNoise;
    std::optional<double> dispersion;
    // Kept as a Python object because it is either the string "auto" or a column number;
    // zeroColumn resolves it.
    py::object zero = py::str("auto");
    bool transpose = false;
    std::optional<std::pair<int, int>> alignColumns;
};

// Copies each argument into SpectrumOptions, and the shared helpers validate zero and shift, so a
// bad shift name or zero string raises here. A negative max_drift is refused, and None leaves
// SpectrumOptions' own default. Column pairs become SampleRanges: (100, 199) covers 100 columns.
SpectrumOptions optionsFor(const SpectrumArguments& a) {
    SpectrumOptions options;
    if (a.maxDrift) {
        if (*a.maxDrift < 0)
            raiseValueError(QStringLiteral("max_drift must be a number of columns from 0, not %1")
                                .arg(*a.maxDrift));
        options.maxDrift = *a.maxDrift;
    }
    options.cosmics = a.cosmics;
    options.gain = a.gain;
    options.readNoise = a.readNoise;
    options.dispersion = a.dispersion;
    options.zero = zeroColumn(a.zero);
    options.transposed = a.transpose;
    options.shift.kind = shiftKindOf(a.shift);
    options.oversample = a.oversample;
    options.align = a.align;
    options.reference = a.reference;
    if (a.columns)
        options.columns = SampleRange{a.columns->first, a.columns->second};
    if (a.alignColumns)
        options.alignColumns = SampleRange{a.alignColumns->first, a.alignColumns->second};
    return options;
}

// A frame's drift as measure_drifts() gives it and spectrum_partial() takes it.
// (index, drift, correlation, status) and, for an ambiguous frame, its
// rival drifts: spectrum_partial() takes tuples of four too.
using DriftTuple = std::tuple<int, double, double, std::string, std::vector<double>>;

// Only the element count is checked here; pybind11's casts judge each element's type and raise
// their own errors. A four-element tuple gets an empty rival list, so from here on every drift
// carries five fields.
DriftTuple driftTupleOf(const py::handle& value) {
    const auto t = value.cast<py::tuple>();
    if (t.size() != 4 && t.size() != 5)
        raiseValueError(QStringLiteral("drifts: each drift is (index, drift, correlation, status) "
                                       "or that and its rival drifts"));
    return {t[0].cast<int>(), t[1].cast<double>(), t[2].cast<double>(), t[3].cast<std::string>(),
            t.size() == 5 ? t[4].cast<std::vector<double>>() : std::vector<double>{}};
}

// The frames of an array, frames first, first + 1, ... of a series, read
// where they lie, one at a time: copying each first cost more than summing
// it.
class ArrayFrames final : public FrameSequence {
public:
    // first is the series index of the array's frame 0.
    ArrayFrames(const FrameArray& input, int first) : m_input(input), m_first(first) {}
    // Indices arrive as series indices from first to last and are mapped back to array positions:
    // with m_first 100, index 102 reads array frame 2. The first non-empty problem a visit returns
    // stops the walk and is passed back.
    QString visitFrames(int first, int last, const FrameVisit& visit) override {
        for (int index = first; index <= last; ++index)
            if (QString problem = visit(m_input.frameRef(std::size_t(index - m_first)), index);
                !problem.isEmpty())
                return problem;
        return {};
    }

private:
    // Refers to the FrameArray held by Frames, so the sequence must not outlive the Frames that
    // made it. Each caller here uses it within one block.
    const FrameArray& m_input;
    int m_first;
};

// The frames a function is given: a numpy frame or stack, read in place, or
// rowshift.FrameFiles, whose files are opened and read here (in bands of
// rows where nothing needs a frame whole, as rowshift-cli spectrum reads
// them).
class Frames {
public:
    // FrameFiles are tried first, and frames must be a buffer only when it is not FrameFiles.
    // Exactly one of m_files and m_array ends up set, and count, calibration, sequence and raise
    // rely on that.
    explicit Frames(const py::object& frames) : m_files(frameFilesOf(frames)) {
        if (m_files)
            return;
        if (!py::isinstance<py::buffer>(frames))
            throw py::type_error(
                "frames: a numpy frame or stack (a buffer), or rowshift.FrameFiles");
        m_array.emplace(frames.cast<py::buffer>(), "frames");
    }

    int count() const { return m_files ? m_files->count() : int(m_array->frameCount()); }
    // The index in the series of the first frame: an array's frames are
    // numbered from `first` (0 by default), files' by their place in the
    // series.
    int firstIndex(std::optional<int> first) const {
        // For an array, any first from 0 is accepted as long as first + count stays within int:
        // with 10 frames, first = INT_MAX - 5 is refused. The long long sum keeps the check itself
        // from overflowing.
        if (!m_files) {
            const int given = first.value_or(0);
            if (given < 0 || (long long)given + count() > INT_MAX)
                raiseValueError(
                    QStringLiteral("first must be a frame index from 0, not %1").arg(given));
            return given;
        }
        // Files know their place in the series, so a given first must agree with it, and None
        // takes theirs.
        if (first && *first != m_files->first)
            raiseValueError(QStringLiteral("first: these files' frames start at frame %1 of "
                                           "their series, not %2")
                                .arg(m_files->first)
                                .arg(*first));
        return m_files->first;
    }
    void requireFrames() const {
        // Checked before any sum, because for an empty stack last = first + count - 1 would lie
        // below first.
        if (count() == 0)
            raiseValueError(QStringLiteral("frames: the stack holds no frames"));
    }
    // The calibration as the builder takes it: turned with `transpose`, and
    // for arrays checked against the frames' size (files' frames are
    // checked as they are read).
    std::optional<Calibration> calibration(const std::optional<Calibration>& given,
                                           bool transpose) const {
        // The flags are ORed: transpose=True turns a calibration that was not transposed, and
        // transpose=False leaves a transposed one as it is. Without a calibration the result stays
        // empty and nothing is checked.
        std::optional<Calibration> calibration = given;
        if (calibration) {
            calibration->transposed = calibration->transposed || transpose;
            if (m_array)
                checkFrameSize(*calibration, m_array->width(), m_array->height(), "frames");
        }
        return calibration;
    }
    std::unique_ptr<FrameSequence> sequence(int first) const {
        // Files number their frames themselves, so first is used only for an array.
        if (m_files)
            return std::make_unique<FrameSeriesSequence>(m_files->series);
        return std::make_unique<ArrayFrames>(*m_array, first);
    }
    // Why a sum stopped, as an exception naming the frame: frames[i] of an
    // array, the file (and frame) of files; a file that cannot be read is
    // an OSError.
    [[noreturn]] void raise(const SumFailure& failure, int first, const QString& darkName) const {
        // Reading failures become OSError with the reader's text. Failures that are neither a
        // frame's nor the dark frame's become a bare ValueError, and the remaining two name where
        // they happened.
        if (failure.kind == SumFailure::Kind::Reading)
            raiseOSError(failure.reason);
        if (failure.kind != SumFailure::Kind::Frame && failure.kind != SumFailure::Kind::DarkFrame)
            raiseValueError(failure.reason);
        // A failure frame below first is reported as first. Arrays are named by series index, so
        // with first = 10 the array's third frame is frames[12], and a single 2-D frame is just
        // "frames".
        const int index = std::max(failure.frame, first);
        QString where;
        if (m_files)
            where = frameName(m_files->series, index);
        else if (m_array->isStack())
            where = QStringLiteral("frames[%1]").arg(index);
        else
            where = QStringLiteral("frames");
        // Only a dark frame read from a file has a name, so a failure with a dark array is worded
        // like a frame's.
        if (failure.kind == SumFailure::Kind::DarkFrame && !darkName.isEmpty())
            raiseValueError(
                QStringLiteral("%1 (dark frame %2): %3").arg(where, darkName, failure.reason));
        raiseValueError(QStringLiteral("%1: %2").arg(where, failure.reason));
    }

private:
    // Set when frames is rowshift.FrameFiles; m_array is then empty.
    const FrameFiles* m_files = nullptr;
    std::optional<FrameArray> m_array;
};

// What a sum counts for nothing: a rowshift.DetectorMask as it is given;
// else the mask given (an array or a file) and, with `autoMask`, the
// frames' own defects found on their first frames, as rowshift-cli
// spectrum finds them.
std::shared_ptr<const DetectorMask> sumMaskOf(const Frames& frames, int first,
                                              const py::object& mask, bool autoMask) {
    // A DetectorMask wins outright: auto_mask is ignored and the mask is shared as given.
    if (std::shared_ptr<const DetectorMask> given = detectorMaskOf(mask))
        return given;
    std::optional<PixelMask> pixels = givenMaskOf(mask);
    // Without auto_mask, a given array or file becomes a mask with no found defects, and no mask
    // at all yields null.
    if (!autoMask)
        return pixels ? std::make_shared<const DetectorMask>(DetectorMask{std::move(*pixels), {}})
                      : nullptr;
    DefectSurvey survey;
    {
        // The defect survey reads the series' first frames, so it runs without the lock. The given
        // pixels, which live past this block, go into what it finds.
        py::gil_scoped_release release;
        const std::unique_ptr<FrameSequence> sequence = frames.sequence(first);
        survey = surveyDefects(*sequence, first, frames.count(), pixels ? &*pixels : nullptr);
    }
    // A given mask of the wrong size is a ValueError prefixed "mask: "; any other survey failure
    // is an OSError.
    if (!survey.maskSizeProblem.isEmpty())
        raiseValueError(QStringLiteral("mask: ") + survey.maskSizeProblem);
    if (!survey.ok())
        raiseOSError(survey.error);
    return std::make_shared<const DetectorMask>(std::move(survey.mask));
}

DetectorMask detectorMask(const py::object& given, const py::object& mask, bool autoMask) {
    // first comes from the frames themselves: 0 for an array, the series position for files. With
    // neither a mask nor auto_mask, the result is an empty DetectorMask.
    const Frames frames(given);
    frames.requireFrames();
    const std::shared_ptr<const DetectorMask> found =
        sumMaskOf(frames, frames.firstIndex(std::nullopt), mask, autoMask);
    return found ? *found : DetectorMask{};
}

// The dark frame: an array (rows, columns), or a file as rowshift-cli's
// --dark takes it, which is read here; with the name messages give it.
struct DarkFrame {
    // Empty when no dark frame is given.
    std::optional<Frame> frame;
    // The quoted file name used in messages; empty for an array.
    QString name;
};

DarkFrame darkFrameOf(const std::optional<py::object>& dark) {
    // None and an absent argument both mean no dark frame. The path test comes before the buffer
    // test, so whatever pathOf accepts is read as a file.
    if (!dark || dark->is_none())
        return {};
    if (const std::optional<QString> path = pathOf(*dark)) {
        DarkRead read;
        {
            py::gil_scoped_release release;
            // The file is read without the lock, and its error text becomes an OSError. Its name
            // is kept quoted, with the platform's separators, for later messages.
            read = readDarkFrame(*path);
        }
        if (!read.error.isEmpty())
            raiseOSError(read.error);
        return {std::move(read.frame),
                QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(*path))};
    }
    if (!py::isinstance<py::buffer>(*dark))
        throw py::type_error("dark: a numpy frame (rows, columns) or a file name");
    const FrameArray darkArray(dark->cast<py::buffer>(), "dark");
    // A dark array must be one 2-D frame; a stack is refused.
    if (darkArray.isStack())
        raiseValueError(QStringLiteral("dark: the dark frame is one frame (rows, columns), "
                                       "not a stack"));
    return {darkArray.frame(0), QString()};
}

std::optional<std::vector<FrameDrift>>
driftsOf(const std::optional<std::vector<DriftTuple>>& drifts, int frames) {
    // None means no drifts were given, so the sum aligns the frames itself.
    if (!drifts)
        return std::nullopt;
    // There must be one drift per frame of this run, so a run of 4 frames needs exactly 4. Indices
    // come from the tuples, not from their position in the list.
    if (drifts->size() != std::size_t(frames))
        raiseValueError(
            QStringLiteral("drifts: %1 drifts for %2 frames").arg(drifts->size()).arg(frames));
    std::vector<FrameDrift> result;
    // cosmics and any other FrameDrift fields not named in the braces keep their defaults.
    for (const auto& [index, drift, correlation, status, rivals] : *drifts) {
        FrameDrift frame{index, drift, correlation, QString::fromStdString(status)};
        frame.rivalDrifts = rivals;
        result.push_back(std::move(frame));
    }
    return result;
}

// Frames first .. first + count - 1 summed as spectrum() sums them. With
// `drifts` (measure_drifts()'s, one per frame) the frames are moved by them;
// otherwise they are aligned as spectrum() aligns them, which needs the
// reference among them.
PartialSum sumFrames(const Frames& frames, const std::optional<Calibration>& calibration,
                     const SpectrumOptions& options, const DarkFrame& dark, int first,
                     std::optional<std::vector<FrameDrift>> drifts,
                     std::optional<HitLookLevels> hitLook) {
    // Refused before the setup is built, because the range first .. first + count - 1 needs at
    // least one frame.
    frames.requireFrames();
    // setup keeps a pointer to the frame held in dark, which the caller's argument keeps alive for
    // the whole sum.
    const SumSetup setup{calibration, options, dark.frame ? &*dark.frame : nullptr, hitLook,
                         std::move(drifts)};
    PartialSum sum;
    {
        // Summing reads frame data only, so the lock is released while it runs, and the sequence
        // is made and destroyed inside the block as well. For first 10 and four frames, frames 10
        // to 13 are summed.
        py::gil_scoped_release release;
        const std::unique_ptr<FrameSequence> sequence = frames.sequence(first);
        sum = sumFrames(*sequence, first, first + frames.count() - 1, setup);
    }
    // Frames::raise never returns, so a sum that reaches the return has succeeded.
    if (!sum.ok())
        frames.raise(sum.failure, first, dark.name);
    return sum;
}

py::tuple resultOf(const SpectrumPartial& partial) {
    // The report uses the options stored in the partial, so a partial combined from several runs
    // reports the options those runs were summed with.
    const Spectrum result = finishSpectrum(partial);
    return py::make_tuple(doubles(result.column), doubles(result.counts), doubles(result.pixels),
                          reportOf(result, partial.options));
}

py::tuple spectrum(const py::object& given, const std::optional<Calibration>& givenCalibration,
                   const std::string& shift, int oversample, bool align, int reference,
                   const std::optional<py::object>& dark,
                   const std::optional<std::pair<int, int>>& columns, std::optional<int> maxDrift,
                   bool cosmics, double gain, std::optional<double> readNoise,
                   std::optional<double> dispersion, const py::object& zero, bool transpose,
                   const std::optional<std::pair<int, int>>& alignColumns, const py::object& mask,
                   bool autoMask) {
    // The order fixes which error a caller sees first: the frames' type, the calibration against
    // the frame size, option values, an empty stack, then the mask survey, and last the reference.
    const Frames frames(given);
    const std::optional<Calibration> calibration = frames.calibration(givenCalibration, transpose);
    SpectrumOptions options =
        optionsFor({shift, oversample, align, reference, columns, maxDrift, cosmics, gain,
                    readNoise, dispersion, zero, transpose, alignColumns});
    frames.requireFrames();
    const int first = frames.firstIndex(std::nullopt);
    options.mask = sumMaskOf(frames, first, mask, autoMask);
    // reference is a series index and must be one of these frames: FrameFiles starting at 20 with
    // 10 frames accept 20 to 29.
    if (reference < first || reference >= first + frames.count())
        raiseValueError(QStringLiteral("reference must be a frame from %1 to %2, not %3")
                            .arg(first)
                            .arg(first + frames.count() - 1)
                            .arg(reference));
    // No drifts and no hit-look levels are passed, so the sum aligns and looks for hits itself,
    // treating the frames as one run of the whole series.
    return resultOf(sumFrames(frames, calibration, options, darkFrameOf(dark), first, std::nullopt,
                              std::nullopt)
                        .partial);
}

SpectrumPartial
spectrumPartial(const py::object& given, const std::optional<Calibration>& givenCalibration,
                std::optional<int> first, const py::object& driftList,
                const std::optional<std::pair<double, double>>& hitLook, const std::string& shift,
                int oversample, bool align, int reference, const std::optional<py::object>& dark,
                const std::optional<std::pair<int, int>>& columns, std::optional<int> maxDrift,
                bool cosmics, double gain, std::optional<double> readNoise,
                std::optional<double> dispersion, const py::object& zero, bool transpose,
                const std::optional<std::pair<int, int>>& alignColumns, const py::object& mask) {
    const Frames frames(given);
    // Unlike spectrum(), the empty stack is refused before the calibration is checked.
    frames.requireFrames();
    const std::optional<Calibration> calibration = frames.calibration(givenCalibration, transpose);
    SpectrumOptions options =
        optionsFor({shift, oversample, align, reference, columns, maxDrift, cosmics, gain,
                    readNoise, dispersion, zero, transpose, alignColumns});
    const int firstIndex = frames.firstIndex(first);
    // A run is no place to judge the series' defects on: the series' mask
    // comes made (detector_mask()), or only the given one counts.
    options.mask = sumMaskOf(frames, firstIndex, mask, false);
    // Only a lower bound is checked here: the reference is not required to be among this run's
    // frames.
    if (reference < 0)
        raiseValueError(QStringLiteral("reference must be a frame from 0, not %1").arg(reference));
    std::optional<HitLookLevels> levels;
    if (hitLook)
        levels = HitLookLevels{hitLook->first, hitLook->second};
    std::optional<std::vector<DriftTuple>> drifts;
    // None leaves drifts empty, so this run aligns its frames itself. Otherwise every item is
    // converted, and driftsOf then requires one per frame.
    if (!driftList.is_none()) {
        drifts.emplace();
        for (const py::handle drift : driftList)
            drifts->push_back(driftTupleOf(drift));
    }
    return sumFrames(frames, calibration, options, darkFrameOf(dark), firstIndex,
                     driftsOf(drifts, frames.count()), levels)
        .partial;
}

// Every frame's alignment profile, one row a frame.
py::array_t<double> profilesOf(const py::object& given,
                               const std::optional<Calibration>& givenCalibration,
                               std::optional<int> first, const std::optional<py::object>& dark,
                               const std::optional<std::pair<int, int>>& columns, bool transpose) {
    const Frames frames(given);
    frames.requireFrames();
    const std::optional<Calibration> calibration = frames.calibration(givenCalibration, transpose);
    // Only align, columns and transpose differ from spectrum()'s defaults.
    SpectrumArguments arguments;
    arguments.align = true;
    arguments.columns = columns;
    arguments.transpose = transpose;
    const DarkFrame darkFrame = darkFrameOf(dark);
    const SumSetup setup{calibration, optionsFor(arguments),
                         darkFrame.frame ? &*darkFrame.frame : nullptr, std::nullopt, std::nullopt};
    const int firstIndex = frames.firstIndex(first);
    ProfilesSum sum;
    {
        py::gil_scoped_release release;
        const std::unique_ptr<FrameSequence> sequence = frames.sequence(firstIndex);
        sum = alignmentProfiles(*sequence, firstIndex, firstIndex + frames.count() - 1, setup);
    }
    if (!sum.ok())
        frames.raise(sum.failure, firstIndex, darkFrame.name);
    // The array's width is taken from the first profile, and each row copies that many values from
    // its frame's profile: 3 frames over 200 aligned columns give a (3, 200) array.
    const std::size_t length = sum.profiles.front().size();
    py::array_t<double> result({py::ssize_t(sum.profiles.size()), py::ssize_t(length)});
    auto out = result.mutable_unchecked<2>();
    for (std::size_t f = 0; f < sum.profiles.size(); ++f)
        for (std::size_t x = 0; x < length; ++x)
            out(py::ssize_t(f), py::ssize_t(x)) = sum.profiles[f][x];
    return result;
}

std::vector<DriftTuple> measureDrifts(const py::array_t<double, py::array::c_style>& profiles,
                                      int reference, std::optional<int> maxDrift,
                                      const std::optional<std::pair<int, int>>& columns,
                                      const std::optional<std::pair<int, int>>& alignColumns,
                                      double gain) {
    // At least one profile is needed. Positions here are rows of the array, so reference is a row
    // from 0 to frames - 1.
    if (profiles.ndim() != 2 || profiles.shape(0) == 0)
        raiseValueError(QStringLiteral("profiles: one profile a frame (frames, columns)"));
    const auto count = int(profiles.shape(0));
    if (reference < 0 || reference >= count)
        raiseValueError(QStringLiteral("reference must be a frame from 0 to %1, not %2")
                            .arg(count - 1)
                            .arg(reference));
    // These are the options spectrum(align=True) builds from the same keywords; shift, oversample
    // and the rest stay at their defaults.
    SpectrumArguments arguments;
    arguments.align = true;
    arguments.reference = reference;
    arguments.maxDrift = maxDrift;
    arguments.columns = columns;
    arguments.alignColumns = alignColumns;
    arguments.gain = gain;
    const auto length = std::size_t(profiles.shape(1));
    std::vector<std::vector<double>> rows;
    // Each row is copied into its own vector. The c_style array has contiguous rows, so row f
    // starts at data(f, 0) and runs for length values.
    for (int f = 0; f < count; ++f) {
        const double* row = profiles.data(f, 0);
        rows.emplace_back(row, row + length);
    }
    const ProfileDrifts measured = driftsOfProfiles(rows, optionsFor(arguments));
    if (!measured.ok())
        raiseValueError(measured.failure.reason);
    std::vector<DriftTuple> result;
    // Results are five-element tuples, with rivals empty for frames that are not ambiguous, in the
    // form spectrum_partial() accepts back as drifts.
    for (const FrameDrift& drift : measured.drifts)
        result.emplace_back(drift.index, drift.drift, drift.correlation, utf8(drift.status),
                            drift.rivalDrifts);
    return result;
}

std::optional<std::pair<double, double>>
hitLookLevels(const py::object& given, const std::optional<Calibration>& givenCalibration,
              bool transpose) {
    const Frames frames(given);
    frames.requireFrames();
    const std::optional<Calibration> calibration = frames.calibration(givenCalibration, transpose);
    // Default options apart from transpose, and no dark frame.
    SpectrumArguments arguments;
    arguments.transpose = transpose;
    const int first = frames.firstIndex(std::nullopt);
    const SumSetup setup{calibration, optionsFor(arguments), nullptr, std::nullopt, std::nullopt};
    PartialSum sum;
    {
        py::gil_scoped_release release;
        const std::unique_ptr<FrameSequence> sequence = frames.sequence(first);
        // Only the series' first frame is summed (first to first); the levels are what that sum
        // reports.
        sum = sumFrames(*sequence, first, first, setup);
    }
    if (!sum.ok())
        frames.raise(sum.failure, first, QString());
    // When the sum reports no levels, Python gets None.
    if (!sum.hitLook)
        return std::nullopt;
    return std::pair{sum.hitLook->background, sum.hitLook->noise};
}

SpectrumPartial combined(const SpectrumPartial& earlier, const SpectrumPartial& later) {
    // earlier is copied, so both arguments stay unchanged. appendPartial's problem text, for
    // instance when later does not start where earlier ends, becomes a ValueError.
    SpectrumPartial result = earlier;
    if (QString problem = appendPartial(result, later); !problem.isEmpty())
        raiseValueError(problem);
    return result;
}

// A partial travels between processes as plain values: its options, its
// frames' drifts and its tree's nodes as float64 arrays.
constexpr int PartialStateVersion = 3;

py::object optionalDouble(const std::optional<double>& value) {
    // An empty optional becomes None, so unset values come back unset after pickling.
    return value ? py::object(py::float_(*value)) : py::object(py::none());
}

// The state is a tuple of seven: (PartialStateVersion, options, width, height, frames, first frame
// of the sums, nodes). Loading compares the version, so any change to this layout must raise
// PartialStateVersion, or older states would be misread.
py::tuple partialState(const SpectrumPartial& partial) {
    const SpectrumOptions& o = partial.options;
    py::object columns = py::none();
    if (o.columns)
        columns = py::make_tuple(o.columns->from, o.columns->to);
    py::object alignColumns = py::none();
    if (o.alignColumns)
        alignColumns = py::make_tuple(o.alignColumns->from, o.alignColumns->to);
    // The 14 options go in a fixed order that partialFromState reads back by index. The shift kind
    // is stored as its integer value, and minCorrelation is included although optionsFor never
    // sets it.
    py::tuple options = py::make_tuple(int(o.shift.kind), o.oversample, o.align, o.reference,
                                       columns, o.minCorrelation, o.maxDrift, o.cosmics, o.gain,
                                       optionalDouble(o.readNoise), optionalDouble(o.dispersion),
                                       optionalDouble(o.zero), o.transposed, alignColumns);
    py::list frames;
    // Each frame travels as eight values, with its rival drifts as a float64 array and its mask
    // counts by reason.
    for (const FrameDrift& f : partial.frames)
        frames.append(py::make_tuple(f.index, f.drift, f.correlation, utf8(f.status), f.cosmics,
                                     f.suspectedCosmics, doubles(f.rivalDrifts),
                                     f.masked.byReason));
    py::list nodes;
    // Each tree node travels as its first frame, its level and its FieldCount BinSums fields as
    // float64 arrays.
    for (const FrameSums::Node& node : partial.sums.nodes()) {
        py::list fields;
        for (int i = 0; i < BinSums::FieldCount; ++i)
            fields.append(doubles(node.sums.field(i)));
        nodes.append(py::make_tuple(node.first, node.level, fields));
    }
    return py::make_tuple(PartialStateVersion, options, partial.width, partial.height, frames,
                          partial.sums.first(), nodes);
}

std::optional<double> optionalDoubleOf(const py::handle& value) {
    if (value.is_none())
        return std::nullopt;
    return value.cast<double>();
}

SpectrumPartial partialFromState(const py::tuple& state) {
    // Size and version are checked before anything else is read, so a tuple of another layout is
    // refused instead of misread.
    if (state.size() != 7 || state[0].cast<int>() != PartialStateVersion)
        raiseValueError(QStringLiteral("not a pickled SpectrumPartial of this version"));
    SpectrumPartial partial;
    SpectrumOptions& o = partial.options;
    const auto options = state[1].cast<py::tuple>();
    if (options.size() != 14)
        raiseValueError(QStringLiteral("not a pickled SpectrumPartial of this version"));
    // The integer must be one of the two known shift kinds before it is cast back to ShiftKind.
    const int kind = options[0].cast<int>();
    if (kind != int(ShiftKind::Whole) && kind != int(ShiftKind::Linear))
        raiseValueError(QStringLiteral("a pickled SpectrumPartial: unknown shift"));
    o.shift.kind = ShiftKind(kind);
    o.oversample = options[1].cast<int>();
    o.align = options[2].cast<bool>();
    o.reference = options[3].cast<int>();
    if (!options[4].is_none()) {
        const auto columns = options[4].cast<std::pair<int, int>>();
        o.columns = SampleRange{columns.first, columns.second};
    }
    o.minCorrelation = options[5].cast<double>();
    o.maxDrift = options[6].cast<int>();
    o.cosmics = options[7].cast<bool>();
    o.gain = options[8].cast<double>();
    o.readNoise = optionalDoubleOf(options[9]);
    o.dispersion = optionalDoubleOf(options[10]);
    o.zero = optionalDoubleOf(options[11]);
    o.transposed = options[12].cast<bool>();
    if (!options[13].is_none()) {
        const auto columns = options[13].cast<std::pair<int, int>>();
        o.alignColumns = SampleRange{columns.first, columns.second};
    }
    partial.width = state[2].cast<int>();
    partial.height = state[3].cast<int>();
    // Frame tuples are unpacked by position in partialState's order. The last element must hold
    // exactly MaskReasonCount counts for the std::array cast to succeed.
    for (const py::handle f : state[4].cast<py::list>()) {
        const auto t = f.cast<py::tuple>();
        partial.frames.push_back(
            {t[0].cast<int>(), t[1].cast<double>(), t[2].cast<double>(),
             QString::fromStdString(t[3].cast<std::string>()), t[4].cast<int>(), t[5].cast<int>(),
             t[6].cast<std::vector<double>>(),
             MaskCounts{t[7].cast<std::array<std::size_t, MaskReasonCount>>()}});
    }
    std::vector<FrameSums::Node> nodes;
    for (const py::handle n : state[6].cast<py::list>()) {
        const auto t = n.cast<py::tuple>();
        const auto fields = t[2].cast<py::list>();
        // Each node must bring exactly FieldCount arrays.
        if (fields.size() != std::size_t(BinSums::FieldCount))
            raiseValueError(QStringLiteral("not a pickled SpectrumPartial of this version"));
        BinSums sums;
        for (int i = 0; i < BinSums::FieldCount; ++i)
            sums.field(i) = fields[std::size_t(i)].cast<std::vector<double>>();
        nodes.push_back({t[0].cast<int>(), t[1].cast<int>(), std::move(sums)});
    }
    // The bin count is taken from the first node's counts; with no nodes it is 0.
    const std::size_t bins = nodes.empty() ? 0 : nodes.front().sums.counts.size();
    // With columns set and a known width, the bin count must equal the columns covered times
    // oversample: columns (100, 199) with oversample 4 give 400 bins. The max with 0 keeps a
    // negative oversample from wrapping round in size_t.
    const bool sized = !o.columns || partial.width == 0 ||
                       bins == std::size_t(o.columns->to - o.columns->from + 1) *
                                   std::size_t(std::max(o.oversample, 0));
    // fromNodes runs first, as the if's initialiser, and rebuilds the tree from the stored first
    // frame. Its problem, a wrong bin count, or a tree spanning a different number of frames than
    // the frame list holds all give the same ValueError.
    if (QString problem =
            FrameSums::fromNodes(state[5].cast<int>(), std::move(nodes), partial.sums);
        !problem.isEmpty() || !sized ||
        partial.sums.end() - partial.sums.first() != int(partial.frames.size()))
        raiseValueError(QStringLiteral("a pickled SpectrumPartial whose sums do not fit its "
                                       "frames"));
    return partial;
}

} // namespace

// Declared ahead so that bindSpectrum can call it at its end.
void bindSpectrumPartial(py::module_& module);

void bindSpectrum(py::module_& module) {
    // The keyword defaults mirror SpectrumArguments' defaults. auto_mask defaults to true here,
    // and spectrum_partial has no such argument.
    module.def(
        "spectrum", &spectrum, py::arg("frames"), py::arg("calibration") = py::none(),
        py::arg("shift") = "whole", py::arg("oversample") = 1, py::arg("align") = false,
        py::arg("reference") = 0, py::arg("dark") = py::none(), py::arg("columns") = py::none(),
        py::arg("max_drift") = py::none(), py::arg("cosmics") = false, py::arg("gain") = 1.0,
        py::arg("read_noise") = py::none(), py::arg("dispersion") = py::none(),
        py::arg("zero") = "auto", py::arg("transpose") = false,
        py::arg("align_columns") = py::none(), py::arg("mask") = py::none(),
        py::arg("auto_mask") = true,
        R"doc(spectrum(frames, calibration=None, shift="whole", oversample=1, align=False, reference=0, dark=None, columns=None, max_drift=None, cosmics=False, gain=1.0, read_noise=None, dispersion=None, zero="auto", transpose=False, align_columns=None, mask=None, auto_mask=True) -> (columns, counts, pixels, report)

The spectrum of a series, as `rowshift-cli spectrum` makes it: every frame
straightened by the calibration (nothing written per frame; without one
its rows are summed as they are), optionally cleaned of cosmic-ray hits
and aligned against the drift between frames, and its rows summed down
the columns. Frames are taken one at a time, so memory stays that of a
frame or two.

frames      a 2-D frame or a 3-D stack (frames, rows, columns) of uint8,
            uint16, int32, uint32 or float32 samples, C-contiguous, with
            calibration.height rows; never converted. Or rowshift.FrameFiles:
            frames in files, read here as rowshift-cli spectrum reads them
            (a band of rows at a time where nothing needs a frame whole).
shift       "whole" or "linear", as in apply().
oversample  bins per column, 1 to 32: each shifted row is rebinned,
            flux-conserving, onto a grid that much finer.
align       measure each frame's drift on what its summed profile shares
            with the reference's (every feature counted by its width, so a
            strong feature only one of them holds cannot capture the match),
            and undo it before adding.
reference   the frame the others are aligned to.
dark        a dark frame (rows, columns), or the file that holds it (as
            rowshift-cli's --dark), subtracted from every frame first.
columns     (first, last) columns, both included, that the spectrum covers
            and the alignment looks at; all by default.
max_drift   move no frame by more than this many columns (default any that
            leaves half the columns overlapping); a frame whose best match
            lies at the limit or clearly beyond it is "beyond-max-drift", one
            that another drift matches nearly as well "ambiguous" (its
            "rivalDrifts" named), and both are added unaligned.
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
align_columns  (first, last) columns, both included, that the drift is
            measured on, of every frame (e.g. the elastic line, with room
            for its drift); all of `columns` by default.
mask        the detector's bad pixels, counted for nothing (not in the
            sums, not in a bin's pixels, not in what alignment measures): an
            array of a frame's shape (non-zero = bad, any dtype), the name
            of a file holding one frame (as rowshift-cli's --mask), or a
            rowshift.DetectorMask (detector_mask()), used as it is.
auto_mask   the frames' own defects counted for nothing too, found on the
            first three frames as rowshift-cli spectrum finds them: negative
            codes of a counting detector, values at the top of their type,
            hot and dead columns, pixels hot in the same place
            (report["masked"] counts them by reason).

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
bad option or dark frame; OSError naming the file that cannot be read.
)doc");
    bindSpectrumPartial(module);
}

void bindSpectrumPartial(py::module_& module) {
    // No constructor is bound, so a SpectrumPartial comes only from spectrum_partial, combine or
    // unpickling.
    py::class_<SpectrumPartial>(module, "SpectrumPartial",
                                R"doc(What a run of consecutive frames adds to a spectrum.

Made by spectrum_partial(), put together with combine() and finished with
finish(): the very results of spectrum() over all the frames, bit for bit,
whichever processes made the runs and in whatever grouping they are
combined. Each frame's bins (counts, pixels and what the error bars are
made of) are summed on their own, and the frames' sums are added up along a
binary tree fixed by the frame indices alone (a node holding frames
[i 2^k, (i + 1) 2^k) is always its left half plus its right half), so every
addition has the same two operands however the series was split. It
pickles, to travel between processes.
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
            // end is one past the last frame, so a partial with first 0 and end 10 prints as
            // frames 0 to 9.
            return utf8(QStringLiteral("<rowshift.SpectrumPartial of frames %1 to %2>")
                            .arg(p.sums.first())
                            .arg(p.sums.end() - 1));
        });

    // kw_only after calibration makes every other argument keyword-only. mask is among them, and
    // auto_mask is absent, because a run finds no defects of its own.
    module.def(
        "spectrum_partial", &spectrumPartial, py::arg("frames"),
        py::arg("calibration") = py::none(), py::kw_only(), py::arg("first") = py::none(),
        py::arg("drifts") = py::none(), py::arg("hit_look") = py::none(),
        py::arg("shift") = "whole", py::arg("oversample") = 1, py::arg("align") = false,
        py::arg("reference") = 0, py::arg("dark") = py::none(), py::arg("columns") = py::none(),
        py::arg("max_drift") = py::none(), py::arg("cosmics") = false, py::arg("gain") = 1.0,
        py::arg("read_noise") = py::none(), py::arg("dispersion") = py::none(),
        py::arg("zero") = "auto", py::arg("transpose") = false,
        py::arg("align_columns") = py::none(), py::arg("mask") = py::none(),
        R"doc(spectrum_partial(frames, calibration=None, *, first=None, drifts=None, hit_look=None, mask=None, **options) -> SpectrumPartial

The part of a spectrum that the frames of one run of a series add: frames
are the series' frames first, first + 1, ... (first 0 when not given; a
rowshift.FrameFiles run, files[a:b], knows its own); the options are
spectrum()'s.

drifts    with align, the frames' drifts as measure_drifts() found them
          for the whole series (one (index, drift, correlation, status) a
          frame, these frames' only); without them the frames are aligned
          as spectrum() aligns them, which needs the reference among them.
hit_look  (background, noise) of the series' first frame, as
          hit_look_levels() gives them: the level frames are looked at for
          hits by without cosmics. Runs that do not start the series need
          it for the report's suspected hits to be the series'.
mask      what the series counts for nothing: its rowshift.DetectorMask
          (detector_mask() of its first frames), or a given mask alone (an
          array or a file); a run finds no defects of its own.

Cosmics judged against the other frames need the whole series in one run.
Raises ValueError as spectrum() does, naming the frame by its index in the
series.
)doc");

    module.def("combine", &combined, py::arg("earlier"), py::arg("later"),
               R"doc(combine(earlier, later) -> SpectrumPartial

The partial of earlier's frames followed by later's: later must start where
earlier ends, with the same options and frame size (else ValueError).
)doc");

    // first defaults to None, which Frames turns into 0 for an array; for files a given first is
    // checked against their own start.
    module.def(
        "alignment_profiles", &profilesOf, py::arg("frames"), py::arg("calibration") = py::none(),
        py::kw_only(), py::arg("first") = py::none(), py::arg("dark") = py::none(),
        py::arg("columns") = py::none(), py::arg("transpose") = false,
        R"doc(alignment_profiles(frames, calibration=None, *, first=None, dark=None, columns=None, transpose=False) -> numpy.ndarray

The profiles spectrum(align=True) measures drifts on, one row a frame
(float64, frames x aligned columns): each frame turned, dark subtracted,
straightened by exact shifts and summed down its columns. Frames as
spectrum() takes them (an array, or rowshift.FrameFiles); `first` only
names an array's frames in errors.
)doc");

    // profiles is the only positional argument, and reference here counts rows of profiles.
    module.def(
        "measure_drifts", &measureDrifts, py::arg("profiles"), py::kw_only(),
        py::arg("reference") = 0, py::arg("max_drift") = py::none(),
        py::arg("columns") = py::none(), py::arg("align_columns") = py::none(),
        py::arg("gain") = 1.0,
        R"doc(measure_drifts(profiles, *, reference=0, max_drift=None, columns=None, align_columns=None, gain=1.0) -> list

Every frame's (index, drift, correlation, status, rival drifts) from the
profiles of the whole series (alignment_profiles(), over `columns`),
measured in frame order exactly as spectrum(align=True) measures them:
against the reference, which grows by every frame aligned. The rival
drifts are those of an ambiguous frame, else none.
)doc");

    // The argument is named frame although it may be a stack or files; only the first frame is
    // summed.
    module.def(
        "hit_look_levels", &hitLookLevels, py::arg("frame"), py::arg("calibration") = py::none(),
        py::kw_only(), py::arg("transpose") = false,
        R"doc(hit_look_levels(frame, calibration=None, *, transpose=False) -> (background, noise)

The first frame's background and noise, which spectrum() looks at the
series' frames for hits against (without cosmics); spectrum_partial()
takes them as hit_look. `frame` is a frame, or the first of a stack or of
rowshift.FrameFiles.
)doc");

    // auto_mask is keyword-only and on by default, as in spectrum().
    module.def("detector_mask", &detectorMask, py::arg("frames"), py::arg("mask") = py::none(),
               py::kw_only(), py::arg("auto_mask") = true,
               R"doc(detector_mask(frames, mask=None, *, auto_mask=True) -> DetectorMask

What spectrum() counts for nothing in a series whose first frames are
`frames` (an array or rowshift.FrameFiles; the first three are looked at):
the given mask (an array, non-zero = bad, or a file) and, with auto_mask,
the frames' own defects. spectrum_partial() takes it as `mask`, so that
every run of a series counts the same pixels for nothing.
)doc");
}

} // namespace rowshift
