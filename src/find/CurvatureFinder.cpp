#include "find/CurvatureFinder.h"

#include "defects/DefectSearch.h"
#include "defects/MaskedFill.h"
#include "find/ColumnSums.h"
#include "find/FeatureLocator.h"
#include "find/FieldFinder.h"
#include "find/LegendreFit.h"
#include "find/LitPixels.h"
#include "find/PhotonFit.h"
#include "find/ResultChecks.h"
#include "find/ShapeSearch.h"
#include "find/TraceMeasure.h"
#include "imageops/FrameTranspose.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace rowshift {

namespace {

constexpr int MinimumTracePoints = 3;
// A note names this many ranges of rows left out at most; the JSON has them all.
constexpr qsizetype MaxRangesNamed = 6;

// Rounds of measuring near the fit, each reaching further along the line.
constexpr int MaxFollowRounds = 8;

// Where the line is expected at height y: the fit over the heights measured
// (low to high), and beyond them the fit continued by its slope and
// curvature at the last height measured. A polynomial run on beyond its
// data soon turns away from the line; its local course follows a bent line
// far enough for the next band to be found near it.
std::function<double(double)> continuedGuide(const std::vector<double>& coefficients,
                                             LegendreDomain domain, double low, double high) {
    const auto at = [coefficients, domain](double y) {
        return legendreSum(coefficients, domain.map(y));
    };
    struct End {
        double y, value, slope, curvature;
    };
    // Differences over a few steps inward from the end.
    const double step = std::max(1.0, (high - low) / 64);
    const auto endAt = [&](double y, double inward) {
        const double f0 = at(y), f1 = at(y + inward * step), f2 = at(y + 2 * inward * step);
        return End{y, f0, -inward * (3 * f0 - 4 * f1 + f2) / (2 * step),
                   (f0 - 2 * f1 + f2) / (step * step)};
    };
    const End bottom = endAt(low, +1), top = endAt(high, -1);
    return [at, bottom, top](double y) {
        const End* end = y < bottom.y ? &bottom : y > top.y ? &top : nullptr;
        if (!end)
            return at(y);
        const double d = y - end->y;
        return end->value + end->slope * d + end->curvature * d * d / 2;
    };
}

QString rangeText(SampleRange range) {
    return QStringLiteral("%1..%2").arg(range.from).arg(range.to);
}

QString number(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals);
}

// Noise-free frames (rendered, synthetic) make the ratio astronomical.
QString sigmasText(double sigmas) {
    return sigmas < 1e4 ? number(std::max(sigmas, 0.0), 1) : QStringLiteral("over 10000");
}

// Why the options cannot be used on this frame; no reason when they can.
FindRefused optionProblem(const Frame& frame, const FindOptions& options) {
    if (frame.isEmpty())
        return {FindRefusal::None, QStringLiteral("the frame is empty.")};
    if (options.bin && (*options.bin < 1 || *options.bin > MaxFindBin))
        return {FindRefusal::Bin, QStringLiteral("the bin must be 1 to %1 rows, not %2.")
                                      .arg(MaxFindBin)
                                      .arg(*options.bin)};
    if (options.order && (*options.order < 0 || *options.order > MaxFindOrder))
        return {FindRefusal::Order, QStringLiteral("the order must be 0 to %1, not %2.")
                                        .arg(MaxFindOrder)
                                        .arg(*options.order)};
    const SampleRange allColumns{0, frame.width() - 1}, allRows{0, frame.height() - 1};
    if (const auto& c = options.columns;
        c && (c->from > c->to || !allColumns.contains(c->from) || !allColumns.contains(c->to)))
        return {FindRefusal::Range,
                QStringLiteral("columns %1 are not inside the frame's columns %2.")
                    .arg(rangeText(*c), rangeText(allColumns))};
    if (const auto& r = options.rows;
        r && (r->from > r->to || !allRows.contains(r->from) || !allRows.contains(r->to)))
        return {FindRefusal::Range, QStringLiteral("rows %1 are not inside the frame's rows %2.")
                                        .arg(rangeText(*r), rangeText(allRows))};
    if (options.mask)
        if (QString problem = maskSizeProblem(*options.mask, frame.width(), frame.height());
            !problem.isEmpty())
            return {FindRefusal::Range, problem};
    return {};
}

// The pixels that count for nothing: the mask given and, unless told not
// to, the frame's own defects.
PixelMask maskOf(const Frame& frame, const FindOptions& options) {
    const PixelMask* given = options.mask ? &*options.mask : nullptr;
    if (options.maskDefects)
        return frameDefects(frame, given);
    return given ? *given : PixelMask(frame.width(), frame.height());
}

// The calibration of the fitted curve x(y): rows move left onto the vertical
// line through the curve's leftmost point over the frame.
Calibration calibrationOf(const Frame& frame, const std::vector<double>& coefficients,
                          LegendreDomain domain, const std::vector<TracePoint>& trace,
                          std::optional<SampleRange> measuredRows, Extrapolation extrapolation) {
    Calibration calibration;
    calibration.width = frame.width();
    calibration.height = frame.height();
    calibration.deviation.basis = PolynomialBasis::Legendre;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = coefficients;
    calibration.deviation.domainLow = domain.low;
    calibration.deviation.domainHigh = domain.high;
    if (measuredRows)
        calibration.measuredRows = HeightRange{measuredRows->from, measuredRows->to};
    calibration.extrapolation = measuredRows ? extrapolation : Extrapolation::Polynomial;
    const double leftmost = calibration.lowestDeviation(frame.height());
    calibration.line = {0, leftmost};
    calibration.deviation.coefficients[0] -= leftmost;
    calibration.zeroRule = ZeroRule::Minimum;
    calibration.zeroOffset = calibration.lowestDeviation(frame.height());
    calibration.origin.kind = CalibrationOrigin::Kind::Trace;
    calibration.origin.trace = trace;
    calibration.origin.program = programVersionText();
    calibration.origin.created = creationTimeText();
    return calibration;
}

void addNotes(FindReport& report, const LocatedFeature& feature, FeaturePolarity asked) {
    if (asked == FeaturePolarity::Auto)
        report.notes.push_back(
            QStringLiteral("The feature is %1: it stands %2 sigma out of the column sum, the "
                           "strongest %3 one %4 sigma.")
                .arg(featureKindName(report.bright), sigmasText(feature.prominence),
                     report.bright ? QStringLiteral("dark") : QStringLiteral("bright"),
                     sigmasText(feature.otherProminence)));
    if (!report.weakRows.empty()) {
        QStringList ranges;
        int rows = 0;
        for (const SampleRange& range : report.weakRows) {
            if (ranges.size() < MaxRangesNamed)
                ranges << rangeText(range);
            rows += range.size();
        }
        if (int(report.weakRows.size()) > MaxRangesNamed)
            ranges << QStringLiteral("...");
        report.notes.push_back(
            QStringLiteral("%1 of %2 rows had too little signal to measure and were left out "
                           "(rows %3)%4.")
                .arg(rows)
                .arg(report.rows.size())
                .arg(ranges.join(QStringLiteral(", ")),
                     report.bin == 1 && !report.binChosen
                         ? QStringLiteral("; summing rows in bands (bin) may help")
                         : QString()));
    }
    const auto rejected = std::count_if(report.trace.begin(), report.trace.end(),
                                        [](const TracePoint& p) { return !p.used; });
    if (rejected > 0)
        report.notes.push_back(QStringLiteral("%1 of %2 measured positions were rejected by the "
                                              "robust fit.")
                                   .arg(rejected)
                                   .arg(report.trace.size()));
    if (report.measuredRows && report.measuredRows->size() < int(report.shifts.size()))
        report.notes.push_back(
            QStringLiteral("Rows %1 were measured: the shifts of the other rows are %2.")
                .arg(rangeText(*report.measuredRows),
                     report.extrapolation == Extrapolation::Hold
                         ? QStringLiteral("held at the values of the nearest measured row")
                         : QStringLiteral("extrapolated from the polynomial")));
    if (report.order != report.recommendedOrder)
        report.notes.push_back(
            QStringLiteral("Order %1 was fitted as asked; cross-validation recommends %2.")
                .arg(report.order)
                .arg(report.recommendedOrder));
    if (QString note = subPixelNote(report); !note.isEmpty())
        report.notes.push_back(note);
}

// The band height: from the signal of the coarsely straightened sum (which
// holds all the rows), so that one band holds TargetBandSnr, within the
// limits on the number of bands.
struct BandHeight {
    int rows = 1;
    bool reachesTarget = true; // whether a band of that height holds TargetBandSnr
};

BandHeight bandHeightFor(const CoarseShape& shape, const SampleRange& rows) {
    const double fwhm = std::isfinite(shape.lineFwhm) ? std::clamp(shape.lineFwhm, 1.0, 40.0) : 3.0;
    const std::vector<double>& sum = shape.straightSum;
    const double background = medianOf(sum);
    const double sign = shape.bright ? 1 : -1;
    double signal = 0;
    int count = 0;
    std::vector<double> away;
    for (int j = 0; j < int(sum.size()); ++j) {
        const double excess = sign * (sum[std::size_t(j)] - background);
        if (std::abs(j - shape.column) <= fwhm) {
            signal += excess;
            ++count;
        } else if (std::abs(j - shape.column) > 3 * fwhm) {
            away.push_back(std::abs(excess));
        }
    }
    // The background's scatter, robustly, and the counts' own (Poisson)
    // noise, which is all a sparse photon frame has.
    const double scatter = std::max(1.4826 * medianOf(away), differenceNoise(sum));
    const double noise = std::sqrt(count * scatter * scatter + std::max(signal, 0.0));
    const double snr = noise > 0 ? signal / noise : std::numeric_limits<double>::infinity();
    const int shortest = std::max(1, (rows.size() + MaxFindBands - 1) / MaxFindBands);
    const int tallest = std::max(shortest, rows.size() / MinFindBands);
    if (!(snr > 0))
        return {tallest, false};
    const double wanted = std::ceil(rows.size() * std::pow(TargetBandSnr / snr, 2));
    return {int(std::clamp(wanted, double(shortest), double(tallest))), wanted <= tallest};
}

// The column sums before and after the correction, their FWHMs and the
// share of the line's counts the correction keeps.
void compareColumnSums(const Frame& frame, const Calibration& calibration, double lineFwhm,
                       FindReport& report) {
    const int firstPixelRow = frame.height() - 1 - report.rows.to;
    const int rowCount = report.rows.size();
    const std::vector<double> byRow = calibration.shiftsByPixelRow(frame.height());
    report.columnSumWhole =
        correctedColumnSums(frame, firstPixelRow, rowCount, byRow, ShiftKind::Whole);
    report.columnSumLinear =
        correctedColumnSums(frame, firstPixelRow, rowCount, byRow, ShiftKind::Linear);
    const double background = medianOf(report.columnSumBefore);
    const int reach = int(std::ceil(2 * lineFwhm)) + 2;
    const double straight = calibration.line.intercept + calibration.zeroOffset;
    // A fit to every lit pixel at once has no positions of its own.
    double lowest = report.trace.empty() ? straight : report.trace.front().x, highest = lowest;
    for (const TracePoint& point : report.trace) {
        lowest = std::min(lowest, point.x);
        highest = std::max(highest, point.x);
    }
    const int spread = int(std::ceil((highest - lowest) / 2)) + reach;
    report.fwhm.before =
        fwhmNear(report.columnSumBefore, (lowest + highest) / 2, spread, report.bright, background);
    const SampleRange pixelRows{firstPixelRow, firstPixelRow + rowCount - 1};
    report.fwhm.keptShare =
        keptLineShare(frame, pixelRows, byRow, straight, reach, report.bright);
    // The FWHM of what is left of a line mostly shifted out of the frame
    // would say nothing of the correction (and looks like a sharp line).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    report.fwhm.whole =
        report.fwhm.keptShare >= MinimumKeptShare
            ? fwhmNear(report.columnSumWhole, straight, reach, report.bright, background)
            : nan;
    report.fwhm.linear =
        report.fwhm.keptShare >= MinimumKeptShare
            ? fwhmNear(report.columnSumLinear, straight, reach, report.bright, background)
            : nan;
}

// Makes `problem`, when there is one, the result's refusal; whether it did.
// The report stays, to show why.
bool refuse(FindResult& result, FindRefused problem) {
    if (problem.reason.isEmpty())
        return false;
    result.refusal = problem.refusal;
    result.error = std::move(problem.reason);
    return true;
}

// The width of the line the trace and the column sums look for: the coarse
// shape's, within what a line can be, else that of a sharp line.
double lineWidthOf(const CoarseShape& shape) {
    return std::isfinite(shape.lineFwhm) ? std::clamp(shape.lineFwhm, 1.0, 40.0) : 3.0;
}

// A frame too sparse for bands (even the tallest holds the line less than
// TargetBandSnr out of its noise) and mostly unlit: every lit pixel near the
// line is fitted at once, weighted by its counts, as photons are. The band
// method, whose every band must hold the line, would measure each band's
// noise as much as its light. `report` holds what is known of the frame so
// far (ranges, coarse shape, column sum).
FindResult findInLitPixels(const Frame& frame, const PixelMask& mask, const FindOptions& options,
                           const CoarseShape& shape, BandHeight band, const FindReport& report) {
    PointFitOptions fitOptions;
    fitOptions.columns = report.columns;
    fitOptions.rows = report.rows;
    fitOptions.order = options.order;
    // The shifts' error widens the straightened line directly: the order
    // that predicts the pixels best, not the most cautious one.
    fitOptions.orderRule = OrderRule::LowestLoss;
    fitOptions.width = frame.width();
    fitOptions.height = frame.height();
    fitOptions.noun = QStringLiteral("lit pixels");
    const WeightedPoints pixels = litPixels(frame, report.columns, report.rows, mask);
    FindResult result = fitCurveToPoints(pixels, fitOptions);
    if (!result.ok())
        return result;
    FindReport& fitted = result.report;
    fitted.masked = report.masked;
    fitted.method = FindMethod::Pixels;
    fitted.bright = true;
    fitted.featureX = report.featureX;
    fitted.prominence = report.prominence;
    fitted.tilt = report.tilt;
    fitted.bow = report.bow;
    fitted.lineFwhm = report.lineFwhm;
    fitted.extrapolation = options.extrapolation;
    fitted.measuredRows = report.rows;
    fitted.columnSumBefore = report.columnSumBefore;
    const LegendreDomain domain{result.calibration.deviation.domainLow,
                                result.calibration.deviation.domainHigh};
    std::vector<double> coefficients = result.calibration.deviation.coefficients;
    coefficients[0] += result.calibration.line.intercept;
    result.calibration = calibrationOf(frame, coefficients, domain, fitted.trace,
                                       fitted.measuredRows, options.extrapolation);
    fitted.shifts = result.calibration.shifts(frame.height());
    if (refuse(result, runawayRefusal(result.calibration)))
        return result;
    compareColumnSums(frame, result.calibration, lineWidthOf(shape), fitted);
    const double zeros =
        1 - double(pixels.size()) / (double(report.columns.size()) * double(report.rows.size()));
    fitted.notes.insert(
        fitted.notes.begin(),
        QStringLiteral("The frame is sparse: %1% of its pixels are unlit, and even bands of %2 "
                       "rows would hold the line less than %3 sigma out of their noise; the "
                       "curve is fitted to every lit pixel near the line at once, each weighted "
                       "by its counts.")
            .arg(number(100 * zeros, 1))
            .arg(band.rows)
            .arg(number(TargetBandSnr, 0)));
    if (QString note = subPixelNote(fitted); !note.isEmpty())
        fitted.notes.push_back(note);
    return result;
}

} // namespace

FindRefused runawayRefusal(const Calibration& calibration) {
    const std::vector<double> shifts = calibration.shifts(calibration.height);
    for (std::size_t y = 0; y < shifts.size(); ++y)
        if (!std::isfinite(shifts[y]))
            return {FindRefusal::None,
                    QStringLiteral("the fitted shift at row %1 is not a finite number; no "
                                   "calibration is written.")
                        .arg(y)};
    if (shifts.empty())
        return {};
    const auto [low, high] = std::minmax_element(shifts.begin(), shifts.end());
    if (*high - *low > calibration.width)
        return {FindRefusal::RunAway,
                QStringLiteral("the fitted shifts span %1 px, more than the frame's width of %2 "
                               "px: the fit ran away (order %3), and no calibration is written.")
                    .arg(number(*high - *low, 1))
                    .arg(calibration.width)
                    .arg(calibration.deviation.order())};
    return {};
}

QString featureKindName(bool bright) {
    return bright ? QStringLiteral("bright") : QStringLiteral("dark");
}

namespace {

// What the coarse search found, as the report tells it.
void reportShape(const CoarseShape& shape, FindReport& report) {
    report.bright = shape.bright;
    report.featureX = shape.column;
    report.prominence = shape.prominence;
    report.tilt = shape.tilt;
    report.bow = shape.bow;
    report.lineFwhm = shape.lineFwhm;
}

// Why the coarse shape holds no line to measure; nothing refused when it
// does.
FindRefused shapeProblem(const CoarseShape& shape, const FindReport& report) {
    if (!(shape.prominence >= MinimumProminence))
        return {FindRefusal::NoFeature,
                QStringLiteral("no feature stands out of the noise in columns %1, rows %2: the "
                               "strongest %3 peak of the column sum, straightened, is %4 times its "
                               "noise, and %5 are needed.")
                    .arg(rangeText(report.columns), rangeText(report.rows),
                         featureKindName(shape.bright), number(std::max(shape.prominence, 0.0), 1),
                         number(MinimumProminence, 0))};
    // A line falls to half its height on both sides; a peak that does not
    // is a bright frame edge or a broad glow, and a calibration from it would
    // straighten nothing. Spectrographs whose lines run along the rows show
    // just that in the column sum.
    if (!std::isfinite(shape.lineFwhm))
        return {
            FindRefusal::NoLine,
            QStringLiteral("no line stands out in columns %1, rows %2: the strongest %3 peak of "
                           "the column sum, at column %4, does not fall to half its height on "
                           "both sides, so it is no line.")
                .arg(rangeText(report.columns), rangeText(report.rows),
                     featureKindName(shape.bright))
                .arg(shape.column)};
    return {};
}

RobustFit fitTrace(const MeasuredTrace& trace, LegendreDomain domain, std::optional<int> order) {
    std::vector<double> ys, xs;
    for (const TracePoint& point : trace.points) {
        ys.push_back(point.y);
        xs.push_back(point.x);
    }
    return robustLegendreFit(ys, xs, domain, order, MaxFindOrder);
}

// The robust fit of the trace measured, then measured again near the fit,
// round by round: a line bent beyond the coarse shape's tilt and bow is
// followed where the shape alone lost it, and every round that reaches
// further towards the frame's ends guides the next one further still.
// `measured` becomes the trace the fit returned is of.
RobustFit fitAndRefine(const Frame& frame, const TraceSettings& settings, LegendreDomain domain,
                       std::optional<int> order, MeasuredTrace& measured) {
    RobustFit fit = fitTrace(measured, domain, order);
    for (int round = 0; round < MaxFollowRounds && fit.solved(); ++round) {
        TraceSettings refined = settings;
        refined.guide = continuedGuide(fit.fit.coefficients, domain, measured.points.front().y,
                                       measured.points.back().y);
        MeasuredTrace again = measureTrace(frame, refined);
        if (again.points.size() < measured.points.size())
            break;
        RobustFit refit = fitTrace(again, domain, order);
        if (!refit.solved())
            break;
        const bool further = again.points.front().y < measured.points.front().y ||
                             again.points.back().y > measured.points.back().y;
        measured = std::move(again);
        fit = std::move(refit);
        if (!further)
            break;
    }
    return fit;
}

// The trace, the points the fit used, and the fit's orders and residuals,
// as the report tells them.
void reportFit(const MeasuredTrace& measured, const RobustFit& fit, FindReport& report) {
    report.trace = measured.points;
    report.weakRows = measured.weakRows;
    for (std::size_t i = 0; i < report.trace.size(); ++i)
        report.trace[i].used = fit.used[i] != 0;
    report.residuals = fit.residuals;
    report.order = fit.order;
    report.recommendedOrder = fit.recommendedOrder;
    for (const OrderScore& score : fit.orders)
        report.orders.push_back({score.order, score.rms, score.aicc, score.cvRms});
    report.rms = fit.rms;
}

// A result the finder's own measurements doubt becomes a refusal; the
// report stays, to show why.
void refuseIfDoubted(FindResult& result) {
    refuse(result, doubtRefusal(result.report));
}

// Why a sparse frame's curve comes from bands after all: the user should
// know which method the curve is from.
QString pixelFitFailureNote(int bandRows, const QString& failure, int bin) {
    return QStringLiteral("The frame is sparse: even bands of %1 rows would hold the line less "
                          "than %2 sigma out of their noise, so every lit pixel near the line "
                          "was fitted at once, but that fit failed (%3); the curve was measured "
                          "in bands of %4 rows instead.")
        .arg(QString::number(bandRows), number(TargetBandSnr, 0),
             failure.endsWith(QLatin1Char('.')) ? failure.chopped(1) : failure,
             QString::number(bin));
}

// The frame turned so that its lines run down the columns, found, and the
// result marked as found transposed.
FindResult findTransposed(const Frame& input, const FindOptions& options) {
    FindOptions plain = options;
    plain.transpose = false;
    if (options.mask && options.mask->width() == input.width() &&
        options.mask->height() == input.height())
        plain.mask = transposedMask(*options.mask);
    FindResult result = findCurvature(transposedFrame(input), plain);
    result.calibration.transposed = true;
    result.report.transposed = true;
    return result;
}

// What the report knows of the frame before any search: its masked pixels,
// the ranges searched and the column sum of those rows.
void startReport(const Frame& frame, const FindOptions& options, FindResult& result) {
    FindReport& report = result.report;
    report.masked = result.mask.counts();
    report.columns = options.columns.value_or(SampleRange{0, frame.width() - 1});
    report.rows = options.rows.value_or(SampleRange{0, frame.height() - 1});
    report.extrapolation = options.extrapolation;
    const int firstPixelRow = frame.height() - 1 - report.rows.to;
    report.columnSumBefore = columnSums(frame, firstPixelRow, report.rows.size());
}

// Whether the frame is one for the pixel-by-pixel fit: a bright line, no
// bin asked for, an order that fit allows, and a frame mostly unlit that
// even the tallest band holds short of the line's target signal.
bool takesPixelFit(const Frame& frame, const FindOptions& options, const CoarseShape& shape,
                   BandHeight band, const FindResult& result) {
    return !options.bin && shape.bright && options.order.value_or(0) <= MaxPointFitOrder &&
           !band.reachesTarget &&
           mostlyUnlit(frame, result.report.columns, result.report.rows, result.mask);
}

// How the trace is measured: near the coarse shape, in bands of the
// report's bin over its ranges.
TraceSettings traceSettingsFor(const CoarseShape& shape, const FindReport& report) {
    TraceSettings settings;
    settings.bright = shape.bright;
    settings.guide = [&shape](double y) { return shape.at(y); };
    settings.lineFwhm = lineWidthOf(shape);
    settings.columns = report.columns;
    settings.rows = report.rows;
    settings.bin = report.bin;
    return settings;
}

FindRefused tooFewBands(const MeasuredTrace& measured, int bin, int needed) {
    return {FindRefusal::TooFewBands,
            QStringLiteral("the feature could be measured in only %1 of %2 bands of %3 row(s), "
                           "and %4 are needed: sum more rows per band, or choose the rows and "
                           "columns where it shows.")
                .arg(measured.points.size())
                .arg(measured.bandCount)
                .arg(bin)
                .arg(needed)};
}

FindRefused noFitOfOrder(int order) {
    return {FindRefusal::Order,
            QStringLiteral("the measured positions allow no fit of order %1.").arg(order)};
}

// The Legendre basis over the rows searched (half a row either side of a
// single row).
LegendreDomain domainOf(const SampleRange& rows) {
    return rows.from < rows.to ? LegendreDomain{double(rows.from), double(rows.to)}
                               : LegendreDomain{rows.from - 0.5, rows.to + 0.5};
}

// The trace measured in bands of rows and fitted, into the result's report
// and calibration; false when that was refused.
bool fitInBands(const Frame& frame, const FindOptions& options, const TraceSettings& settings,
                FindResult& result) {
    FindReport& report = result.report;
    MeasuredTrace measured = measureTrace(frame, settings);
    const int needed = std::max(MinimumTracePoints, options.order.value_or(0) + 2);
    if (int(measured.points.size()) < needed)
        return !refuse(result, tooFewBands(measured, report.bin, needed));
    const LegendreDomain domain = domainOf(report.rows);
    const RobustFit fit = fitAndRefine(frame, settings, domain, options.order, measured);
    if (!fit.solved())
        return !refuse(result, noFitOfOrder(fit.order));
    reportFit(measured, fit, report);
    // The rows where the line shows: every band it was measured in, also
    // those the fit rejected (a cosmic-ray hit spoils a position, not the
    // light); rows beyond hold no line to measure.
    const std::optional<SampleRange> measuredRows =
        SampleRange{measured.bandRows.front().from, measured.bandRows.back().to};
    report.measuredRows = measuredRows;
    result.calibration = calibrationOf(frame, fit.fit.coefficients, domain, report.trace,
                                       measuredRows, options.extrapolation);
    report.shifts = result.calibration.shifts(frame.height());
    return !refuse(result, runawayRefusal(result.calibration));
}

} // namespace

FindResult findCurvature(const Frame& input, const FindOptions& options) {
    if (options.transpose)
        return findTransposed(input, options);
    FindResult result;
    if (refuse(result, optionProblem(input, options)))
        return result;
    // Masked pixels are measured as their good neighbours say they would be.
    result.mask = maskOf(input, options);
    const Frame filled = result.mask.any() ? filledFrame(input, result.mask) : Frame();
    const Frame& frame = result.mask.any() ? filled : input;
    FindReport& report = result.report;
    startReport(frame, options, result);
    const CoarseShape shape = searchShape(frame, report.columns, report.rows, options.feature);
    reportShape(shape, report);
    if (refuse(result, shapeProblem(shape, report)))
        return result;

    const BandHeight band = bandHeightFor(shape, report.rows);
    // Why a frame sparse enough for the pixel-by-pixel fit is measured in
    // bands after all: the user should know which method the curve is from.
    QString pixelFitFailure;
    if (takesPixelFit(frame, options, shape, band, result)) {
        FindResult fitted = findInLitPixels(frame, result.mask, options, shape, band, report);
        if (fitted.ok()) {
            fitted.mask = std::move(result.mask);
            refuseIfDoubted(fitted);
            return fitted;
        }
        pixelFitFailure = fitted.error;
    }
    report.binChosen = !options.bin.has_value();
    report.bin = options.bin.value_or(band.rows);
    const TraceSettings settings = traceSettingsFor(shape, report);
    if (!fitInBands(frame, options, settings, result))
        return result;

    compareColumnSums(frame, result.calibration, settings.lineFwhm, report);
    addNotes(report,
             LocatedFeature{shape.bright, shape.column, shape.prominence, shape.otherProminence},
             options.feature);
    searchField(frame, options, shape.straightSum, settings.lineFwhm, result);
    if (!result.ok())
        return result;
    if (!pixelFitFailure.isEmpty())
        report.notes.insert(report.notes.begin(),
                            pixelFitFailureNote(band.rows, pixelFitFailure, report.bin));
    refuseIfDoubted(result);
    return result;
}

} // namespace rowshift
