/*
 * Finds the curvature of a line from photon events rather than from a frame. The detector size
 * comes from the options, or from the events where the options leave it at 0. The options are
 * checked against that size, and each event becomes one weighted point for fitCurveToPoints over
 * the chosen columns and rows. The result is then marked as a photon fit, records whether x and y
 * were swapped, and becomes a refusal when doubtRefusal objects to its report.
 */
#include "events/EventCurvature.h"

#include "find/ResultChecks.h"

namespace rowshift {

namespace {

QString rangeText(SampleRange range) {
    return QStringLiteral("%1:%2").arg(range.from).arg(range.to);
}

// Returns the first problem found, checked in this order: empty list, frame size, columns, rows,
// order. An empty string means the options can be used. Ranges are inclusive, so columns 0:99 fit
// a width of 100 but 0:100 do not.
QString optionProblem(const EventList& events, const EventFindOptions& options, int width,
                      int height) {
    if (events.empty())
        return QStringLiteral("the event list is empty.");
    if (width < 1 || height < 1)
        return QStringLiteral("the frame size must be at least 1 x 1.");
    if (options.columns && (options.columns->from > options.columns->to ||
                            options.columns->from < 0 || options.columns->to >= width))
        return QStringLiteral("the columns %1 lie outside the frame's 0:%2.")
            .arg(rangeText(*options.columns))
            .arg(width - 1);
    if (options.rows && (options.rows->from > options.rows->to || options.rows->from < 0 ||
                         options.rows->to >= height))
        return QStringLiteral("the rows %1 lie outside the frame's 0:%2.")
            .arg(rangeText(*options.rows))
            .arg(height - 1);
    if (options.order && (*options.order < 0 || *options.order > MaxEventOrder))
        return QStringLiteral("the order must be from 0 to %1 for photons.").arg(MaxEventOrder);
    return {};
}

} // namespace

FindResult findCurvatureFromEvents(const EventList& events, const EventFindOptions& options) {
    const DetectorSize fromData = detectorSizeOf(events);
    // A size of 0 or less in the options falls back to what the events reach. For example, events
    // reaching pixel column 511 give a width of 512.
    const int width = options.width > 0 ? options.width : fromData.width;
    const int height = options.height > 0 ? options.height : fromData.height;
    if (QString problem = optionProblem(events, options, width, height); !problem.isEmpty()) {
        FindResult refused;
        refused.error = problem;
        return refused;
    }
    WeightedPoints photons;
    for (std::size_t i = 0; i < events.size(); ++i)
        photons.add(events.x[i], events.y[i], events.weightAt(i));
    PointFitOptions fit;
    // An absent range means the whole frame, inclusive: 0 to width - 1.
    fit.columns = options.columns.value_or(SampleRange{0, width - 1});
    fit.rows = options.rows.value_or(SampleRange{0, height - 1});
    fit.order = options.order;
    fit.width = width;
    fit.height = height;
    FindResult result = fitCurveToPoints(photons, fit);
    result.report.method = FindMethod::Photons;
    result.calibration.transposed = options.swapped;
    // A curve the photons' own histograms doubt is refused, as a frame's is.
    if (FindRefused doubt = result.ok() ? doubtRefusal(result.report) : FindRefused{};
        !doubt.reason.isEmpty()) {
        result.refusal = doubt.refusal;
        result.error = std::move(doubt.reason);
    }
    return result;
}

} // namespace rowshift
