/*
 * Exposes three photon-event functions to Python: centroid turns CCD frames into an event table
 * and per-frame counts, find fits a curvature calibration to events, and spectrum bins events into
 * a spectrum. Each one converts numpy buffers and optional keywords into the core's option
 * structs, checks argument ranges and raises ValueError for bad input. It then releases the GIL
 * while the core computes. Event arrays pass through eventsOf, which copies their columns out and
 * can swap the axes. Errors the core returns as messages become ValueError once the GIL is held
 * again, and results come back as numpy arrays and dicts built from the core's JSON reports.
 */
#include "Bindings.h"
#include "Errors.h"
#include "FrameArray.h"
#include "JsonValues.h"
#include "ShiftArguments.h"

#include "events/Centroiding.h"
#include "events/EventCurvature.h"
#include "events/EventListFiles.h"
#include "events/EventSpectrum.h"
#include "events/EventSpectrumExport.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>
#include <utility>
#include <variant>

namespace py = pybind11;

namespace rowshift {

namespace {

using IndexRange = std::optional<std::pair<int, int>>;
using EventArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// An absent Python range stays absent; a given (first, last) pair becomes a SampleRange as it is,
// with no check here of its order or bounds.
std::optional<SampleRange> sampleRange(const IndexRange& range) {
    if (!range)
        return std::nullopt;
    return SampleRange{range->first, range->second};
}

// An (N, 2) or (N, >= 3) array as x, y and weight columns: the core keeps
// the three apart, so they are copied out once.
EventList eventsOf(const EventArray& array, const QString& argument, bool transpose) {
    // Rejects an (N,) vector or an (N, 1) array; columns past the third are accepted but never
    // read.
    if (array.ndim() != 2 || array.shape(1) < 2)
        raiseValueError(QStringLiteral("%1: an event array is (N, 2) of x, y or (N, 3 or more) of "
                                       "x, y, weight, not of %2 dimension(s)")
                            .arg(argument)
                            .arg(array.ndim()));
    // unchecked<2> skips per-access bounds checks, so it depends on the dimension check above
    // having passed.
    const auto values = array.unchecked<2>();
    const py::ssize_t count = array.shape(0);
    // The count is checked before the resizes, so an oversized array fails with a message instead
    // of a huge allocation.
    if (std::size_t(count) > MaxEvents)
        raiseValueError(QStringLiteral("%1: more than %2 events").arg(argument).arg(MaxEvents));
    // Three or more columns make the list weighted; with two columns the weight vector stays
    // empty.
    const bool weighted = array.shape(1) >= 3;
    EventList events;
    events.x.resize(std::size_t(count));
    events.y.resize(std::size_t(count));
    if (weighted)
        events.weight.resize(std::size_t(count));
    for (py::ssize_t i = 0; i < count; ++i) {
        events.x[std::size_t(i)] = values(i, 0);
        events.y[std::size_t(i)] = values(i, 1);
        if (weighted)
            events.weight[std::size_t(i)] = values(i, 2);
    }
    // Validation runs before any transpose, so a problem is reported against the columns as the
    // caller passed them, prefixed with the argument name such as "events[2]".
    if (const QString problem = eventListProblem(events); !problem.isEmpty())
        raiseValueError(QStringLiteral("%1: %2").arg(argument, problem));
    // Only the copied list is swapped; the caller's numpy array is untouched.
    if (transpose)
        events.transpose();
    return events;
}

// Only the exact lowercase names are accepted. Anything else raises, which is why no return
// follows the last branch.
CentroidEstimator estimatorOf(const std::string& name) {
    if (name == "com")
        return CentroidEstimator::CentreOfMass;
    if (name == "eta")
        return CentroidEstimator::EtaCorrected;
    raiseValueError(QStringLiteral("estimator must be \"com\" or \"eta\", not \"%1\"")
                        .arg(QString::fromStdString(name)));
}

// Each frame of a single frame or a stack is copied into one reused Frame and searched for
// photons. Bright-cluster rejection and the optional eta correction then run once over the events
// of every frame together.
py::tuple centroid(const py::buffer& frames, const std::optional<py::buffer>& dark,
                   std::optional<double> threshold, int maxCluster, double maxBrightness,
                   const std::string& estimator) {
    const FrameArray input(frames, "frames");
    CentroidOptions options;
    options.threshold = threshold;
    options.maxCluster = maxCluster;
    options.maxBrightness = maxBrightness;
    // The estimator is resolved while the GIL is still held, so a bad name raises before any frame
    // is read.
    const CentroidEstimator chosen = estimatorOf(estimator);
    std::optional<Frame> darkFrame;
    if (dark) {
        const FrameArray darkArray(*dark, "dark");
        // The dark must be a single frame; it is copied once and handed by pointer to every
        // findPhotons call.
        if (darkArray.isStack())
            raiseValueError(QStringLiteral("dark: the dark frame is one frame (rows, columns), "
                                           "not a stack"));
        darkFrame = darkArray.frame(0);
    }
    std::vector<CentroidEvent> events;
    std::vector<CentroidCounts> counts;
    QString problem;
    {
        // No Python object may be touched while the GIL is released, so a failure is only stored
        // in problem and raised after the block.
        py::gil_scoped_release release;
        Frame frame;
        // The loop stops at the first failing frame. A stack names that frame's index, as in
        // "frames[3]: ...", while a single frame is reported as "frames: ...".
        for (std::size_t f = 0; problem.isEmpty() && f < input.frameCount(); ++f) {
            input.copyFrameInto(f, frame);
            const FrameCentroids found =
                findPhotons(frame, options, darkFrame ? &*darkFrame : nullptr, int(f));
            if (!found.ok()) {
                problem = input.isStack() ? QStringLiteral("frames[%1]: %2").arg(f).arg(found.error)
                                          : QStringLiteral("frames: %1").arg(found.error);
                break;
            }
            events.insert(events.end(), found.events.begin(), found.events.end());
            // One counts entry per processed frame, in frame order; these become the report's
            // "frames" list.
            counts.push_back(found.counts);
        }
        // As the command line does: over the whole series, as one frame may
        // hold too few photons to know their brightness or distribution.
        if (problem.isEmpty())
            rejectBrightClusters(events, options.maxBrightness, counts);
        // Eta correction is the last step and runs only for estimator "eta", on the event list
        // left after the brightness pass.
        if (problem.isEmpty() && chosen == CentroidEstimator::EtaCorrected)
            etaCorrect(events);
    }
    if (!problem.isEmpty())
        raiseValueError(problem);
    // The table is N rows by 4 columns: x, y, frame and intensity. With no photons it is a (0, 4)
    // array.
    py::array_t<double> table({py::ssize_t(events.size()), py::ssize_t(4)});
    auto cells = table.mutable_unchecked<2>();
    for (std::size_t i = 0; i < events.size(); ++i) {
        cells(py::ssize_t(i), 0) = events[i].x;
        cells(py::ssize_t(i), 1) = events[i].y;
        cells(py::ssize_t(i), 2) = events[i].frame;
        cells(py::ssize_t(i), 3) = events[i].intensity;
    }
    // Each frame's statistics become one dict, in the same order as the frames.
    py::list frameList;
    for (const CentroidCounts& c : counts) {
        py::dict entry;
        entry["bias"] = c.bias;
        entry["noise"] = c.noise;
        entry["threshold"] = c.threshold;
        entry["clusters"] = c.clusters;
        entry["events"] = c.events;
        entry["tooLarge"] = c.tooLarge;
        entry["tooBright"] = c.tooBright;
        frameList.append(entry);
    }
    py::dict report;
    report["frames"] = frameList;
    // This is the number of rows in the table, counted after bright clusters were rejected.
    report["events"] = events.size();
    return py::make_tuple(table, report);
}

// Events are copied and optionally transposed before anything else, so a malformed array is
// reported before any size check.
py::tuple findEvents(const EventArray& events, std::optional<int> width, std::optional<int> height,
                     const IndexRange& columns, const IndexRange& rows, std::optional<int> order,
                     bool transpose) {
    const EventList list = eventsOf(events, QStringLiteral("events"), transpose);
    EventFindOptions options;
    // None becomes 0 here. An explicit argument can never be 0, because the check below requires
    // given sizes to be at least 1.
    options.width = width.value_or(0);
    options.height = height.value_or(0);
    // The check looks at the optionals rather than the options, so width=0 is rejected instead of
    // being treated as absent.
    if ((width && *width < 1) || (height && *height < 1))
        raiseValueError(QStringLiteral("width and height must be at least 1"));
    options.columns = sampleRange(columns);
    options.rows = sampleRange(rows);
    options.order = order;
    // The transpose is recorded in the options as well as applied in eventsOf.
    options.swapped = transpose;
    FindResult result;
    {
        py::gil_scoped_release release;
        result = findCurvatureFromEvents(list, options);
    }
    // The error is raised only after the GIL is held again.
    if (!result.ok())
        raiseValueError(result.error);
    // The calibration is moved into the tuple, and the report is converted to a dict by way of its
    // JSON form.
    return py::make_tuple(std::move(result.calibration),
                          dictFromJson(findReportJson(result.report)));
}

// Without a base object, pybind11 copies the values into a new numpy array, so the result does not
// depend on the vector's lifetime.
py::array_t<double> doubles(const std::vector<double>& values) {
    return py::array_t<double>(py::ssize_t(values.size()), values.data());
}

py::tuple spectrumEvents(const std::variant<EventArray, std::vector<EventArray>>& events,
                         const std::optional<Calibration>& calibration, int oversample, bool align,
                         int reference, const IndexRange& columns, std::optional<int> maxDrift,
                         std::optional<int> width, std::optional<int> height,
                         std::optional<double> dispersion, const py::object& zero, bool swapAxes,
                         const IndexRange& alignColumns) {
    // One swap decision, from the keyword and the calibration, is applied to every event list.
    const bool transpose = eventsSwapped(swapAxes, calibration);
    std::vector<EventList> lists;
    // A single array and a list both end up as a vector of lists. List items are named by index in
    // errors, as in "events[1]: ...".
    if (const auto* one = std::get_if<EventArray>(&events)) {
        lists.push_back(eventsOf(*one, QStringLiteral("events"), transpose));
    } else {
        const auto& many = std::get<std::vector<EventArray>>(events);
        for (std::size_t i = 0; i < many.size(); ++i)
            lists.push_back(eventsOf(many[i], QStringLiteral("events[%1]").arg(i), transpose));
    }
    EventSpectrumOptions options;
    options.oversample = oversample;
    options.align = align;
    options.reference = reference;
    options.columns = sampleRange(columns);
    options.alignColumns = sampleRange(alignColumns);
    // max_drift is written only when given; otherwise the options keep their own value. Negative
    // drifts are refused.
    if (maxDrift) {
        if (*maxDrift < 0)
            raiseValueError(QStringLiteral("max_drift must be a number of columns from 0, not %1")
                                .arg(*maxDrift));
        options.maxDrift = *maxDrift;
    }
    // Same rule as in find: explicit sizes must be at least 1, and None becomes 0.
    if ((width && *width < 1) || (height && *height < 1))
        raiseValueError(QStringLiteral("width and height must be at least 1"));
    options.width = width.value_or(0);
    options.height = height.value_or(0);
    options.dispersion = dispersion;
    // The raw Python object, the string "auto" by default, is handed to zeroColumn for conversion.
    options.zero = zeroColumn(zero);
    EventSpectrumResult result;
    {
        py::gil_scoped_release release;
        // With a calibration, the overload taking it is used; without one, the overload without it
        // is used.
        result = calibration ? eventSpectrum(lists, *calibration, options)
                             : eventSpectrum(lists, options);
    }
    // Core errors are prefixed with "events: " for the caller.
    if (!result.ok())
        raiseValueError(QStringLiteral("events: %1").arg(result.error));
    // The report dict comes first; "error" is always added, and "energy" only when the core
    // produced an energy axis.
    py::dict dict = dictFromJson(eventSpectrumReport(result, options));
    dict["error"] = doubles(result.spectrum.error);
    if (!result.spectrum.energy.empty())
        dict["energy"] = doubles(result.spectrum.energy);
    // The tuple order is column, counts, pixels, then the dict.
    return py::make_tuple(doubles(result.spectrum.column), doubles(result.spectrum.counts),
                          doubles(result.spectrum.pixels), dict);
}

} // namespace

// Registers centroid, find and spectrum on the given module. For find and spectrum, every argument
// after kw_only() must be passed by keyword.
void bindEvents(py::module_& module) {
    // None defaults arrive as empty optionals, so dark and threshold stay unset unless given.
    module.def(
        "centroid", &centroid, py::arg("frames"), py::arg("dark") = py::none(),
        py::arg("threshold") = py::none(), py::arg("max_cluster") = DefaultMaxCluster,
        py::arg("max_brightness") = DefaultMaxBrightness, py::arg("estimator") = "com",
        R"doc(centroid(frames, dark=None, threshold=None, max_cluster=9, max_brightness=1.5, estimator="com") -> (ndarray, dict)

Finds single photons in CCD frames read in photon-counting mode, as
`rowshift-cli centroid` does: in each frame the dark is subtracted, the bias
(the median) and the noise (from the quartiles) are measured, pixels more
than `threshold` ADU above the bias (5 noise sigmas by default) that touch
form clusters, and each cluster's centre of mass is a photon. Clusters of
more than `max_cluster` pixels, or brighter than `max_brightness` times the
median cluster of all the frames (0: no limit), are rejected and counted.
estimator="eta" corrects the positions' fractions of a pixel over all the
photons (docs/accuracy.md compares the two).

Returns an (N, 4) float64 array of x, y, frame, intensity (x the column,
y the height from the bottom row, pixel centres at whole numbers; frame
counted from 0) and a dict of each frame's bias, noise, threshold and counts.
)doc");
    // Event arrays through find and spectrum: overloads that take `events`
    // by keyword, so that a frame passed as before finds the frame's.
    module.def(
        "find", &findEvents, py::kw_only(), py::arg("events"), py::arg("width") = py::none(),
        py::arg("height") = py::none(), py::arg("columns") = py::none(),
        py::arg("rows") = py::none(), py::arg("order") = py::none(), py::arg("transpose") = false,
        R"doc(find(*, events, width=None, height=None, columns=None, rows=None, order=None, transpose=False) -> (Calibration, dict)

Finds the curvature from photon events, as `rowshift-cli find --events`: a
polynomial fitted to the photons themselves, robust and photon-weighted, its
order (0 to 4) chosen by five-fold cross-validation unless given. `events` is
an (N, 2) array of x, y or (N, 3 or more) of x, y, weight; transpose swaps x
and y (and the calibration remembers it, for spectrum()). The frame is
width x height, else just large enough for the photons.
)doc");
    // Ranges default to None and reach sampleRange as absent. zero defaults to the string "auto"
    // and is passed on as a plain Python object.
    module.def(
        "spectrum", &spectrumEvents, py::kw_only(), py::arg("events"),
        py::arg("calibration") = py::none(), py::arg("oversample") = 1, py::arg("align") = false,
        py::arg("reference") = 0, py::arg("columns") = py::none(),
        py::arg("max_drift") = py::none(), py::arg("width") = py::none(),
        py::arg("height") = py::none(), py::arg("dispersion") = py::none(),
        py::arg("zero") = "auto", py::arg("transpose") = false,
        py::arg("align_columns") = py::none(),
        R"doc(spectrum(*, events, calibration=None, oversample=1, align=False, reference=0, columns=None, max_drift=None, width=None, height=None, dispersion=None, zero="auto", transpose=False, align_columns=None) -> (column, counts, pixels, dict)

The spectrum of photon events, as `rowshift-cli spectrum --events`: each
photon moved by the calibration's exact shift at its own height (without a
calibration, where it landed: straight lines) and counted in bins of
1/oversample column. `events` is one event array or a list of them (one per
exposure, aligned to `reference` with align=True on what they share, moved
by up to max_drift columns, 10 by default; align_columns (first, last)
measures the drift on those columns alone, of every list). transpose
swaps the events' x and y; a calibration find(events=..., transpose=True)
made says so itself. The frame is width x height, else the calibration's
(without one, just large enough for every photon); photons beyond it are
counted in the dict's "outside".
dispersion (energy per column) adds the energy axis, (column - zero) *
dispersion, zero "auto" being the main peak's centre. The dict holds what
`--json` writes, with the arrays "error" and, with a dispersion, "energy".
)doc");
}

} // namespace rowshift
