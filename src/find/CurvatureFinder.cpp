#include "find/CurvatureFinder.h"

#include "find/ColumnSums.h"
#include "find/FeatureLocator.h"
#include "find/LegendreFit.h"
#include "find/TraceMeasure.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int MinimumTracePoints = 3;
// A note names this many ranges of rows left out at most; the JSON has them all.
constexpr qsizetype MaxRangesNamed = 6;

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

// Why the options cannot be used on this frame; empty when they can.
QString optionProblem(const Frame& frame, const FindOptions& options) {
    if (frame.isEmpty())
        return QStringLiteral("the frame is empty.");
    if (options.bin < 1 || options.bin > MaxFindBin)
        return QStringLiteral("the bin must be 1 to %1 rows, not %2.")
            .arg(MaxFindBin)
            .arg(options.bin);
    if (options.order && (*options.order < 0 || *options.order > MaxFindOrder))
        return QStringLiteral("the order must be 0 to %1, not %2.")
            .arg(MaxFindOrder)
            .arg(*options.order);
    const SampleRange allColumns{0, frame.width() - 1}, allRows{0, frame.height() - 1};
    if (const auto& c = options.columns;
        c && (c->from > c->to || !allColumns.contains(c->from) || !allColumns.contains(c->to)))
        return QStringLiteral("columns %1 are not inside the frame's columns %2.")
            .arg(rangeText(*c), rangeText(allColumns));
    if (const auto& r = options.rows;
        r && (r->from > r->to || !allRows.contains(r->from) || !allRows.contains(r->to)))
        return QStringLiteral("rows %1 are not inside the frame's rows %2.")
            .arg(rangeText(*r), rangeText(allRows));
    return {};
}

// The column where the sum's peak stands near `expected`, and its FWHM.
double fwhmNear(std::span<const double> sums, double expected, int reach, bool bright,
                double background) {
    const int n = int(sums.size());
    // A wild extrapolation may put the straightened column anywhere; it is
    // clamped before it becomes an index (and one that is not a number at
    // all looks in the middle).
    const double centre = std::isfinite(expected)
                              ? std::clamp(expected, -1.0 - reach, double(n + reach))
                              : double(n) / 2;
    const int from = std::clamp(int(std::floor(centre)) - reach, 0, n - 1);
    const int to = std::clamp(int(std::ceil(centre)) + reach, 0, n - 1);
    std::vector<double> adjusted(sums.size());
    for (std::size_t j = 0; j < sums.size(); ++j)
        adjusted[j] = bright ? sums[j] : -sums[j];
    int peak = from;
    for (int j = from; j <= to; ++j)
        if (adjusted[std::size_t(j)] > adjusted[std::size_t(peak)])
            peak = j;
    return peakFwhm(adjusted, peak, bright ? background : -background);
}

// The calibration of the fitted curve x(y): rows move left onto the vertical
// line through the curve's leftmost point over the frame.
Calibration calibrationOf(const Frame& frame, const RobustFit& fit, LegendreDomain domain,
                          const std::vector<TracePoint>& trace) {
    Calibration calibration;
    calibration.width = frame.width();
    calibration.height = frame.height();
    calibration.deviation.basis = PolynomialBasis::Legendre;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = fit.fit.coefficients;
    calibration.deviation.domainLow = domain.low;
    calibration.deviation.domainHigh = domain.high;
    double leftmost = calibration.deviation.at(0);
    for (int y = 1; y < frame.height(); ++y)
        leftmost = std::min(leftmost, calibration.deviation.at(y));
    calibration.line = {0, leftmost};
    calibration.deviation.coefficients[0] -= leftmost;
    calibration.zeroRule = ZeroRule::Minimum;
    calibration.zeroOffset =
        zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, frame.height());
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
                .arg(report.bright ? QStringLiteral("bright") : QStringLiteral("dark"),
                     sigmasText(feature.prominence),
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
                     report.bin == 1 ? QStringLiteral("; summing rows in bands (bin) may help")
                                     : QString()));
    }
    const auto rejected = std::count_if(report.trace.begin(), report.trace.end(),
                                        [](const TracePoint& p) { return !p.used; });
    if (rejected > 0)
        report.notes.push_back(QStringLiteral("%1 of %2 measured positions were rejected by the "
                                              "robust fit.")
                                   .arg(rejected)
                                   .arg(report.trace.size()));
    if (report.rows.size() < int(report.shifts.size()))
        report.notes.push_back(QStringLiteral("Only rows %1 were measured: the shifts of the other "
                                              "rows are extrapolated from the fit.")
                                   .arg(rangeText(report.rows)));
    if (report.order != report.recommendedOrder)
        report.notes.push_back(QStringLiteral("Order %1 was fitted as asked; AICc recommends %2.")
                                   .arg(report.order)
                                   .arg(report.recommendedOrder));
}

} // namespace

FindResult findCurvature(const Frame& frame, const FindOptions& options) {
    FindResult result;
    if (QString problem = optionProblem(frame, options); !problem.isEmpty()) {
        result.error = problem;
        return result;
    }
    FindReport& report = result.report;
    report.columns = options.columns.value_or(SampleRange{0, frame.width() - 1});
    report.rows = options.rows.value_or(SampleRange{0, frame.height() - 1});
    report.bin = options.bin;
    const int firstPixelRow = frame.height() - 1 - report.rows.to;
    const int rowCount = report.rows.size();

    report.columnSumBefore = columnSums(frame, firstPixelRow, rowCount);
    const LocatedFeature feature =
        locateFeature(report.columnSumBefore, report.columns, options.feature);
    report.bright = feature.bright;
    report.featureX = feature.column;
    report.prominence = feature.prominence;
    if (!(feature.prominence >= MinimumProminence)) {
        result.error =
            QStringLiteral("no feature stands out of the noise in columns %1, rows %2: the "
                           "strongest %3 peak of the column sum is %4 times its noise, and %5 "
                           "are needed.")
                .arg(rangeText(report.columns), rangeText(report.rows),
                     feature.bright ? QStringLiteral("bright") : QStringLiteral("dark"),
                     number(std::max(feature.prominence, 0.0), 1), number(MinimumProminence, 0));
        return result;
    }

    const MeasuredTrace measured = measureTrace(
        frame, {feature.bright, feature.column, report.columns, report.rows, options.bin});
    report.trace = measured.points;
    report.weakRows = measured.weakRows;
    const int needed = std::max(MinimumTracePoints, options.order.value_or(0) + 2);
    if (int(measured.points.size()) < needed) {
        result.error = QStringLiteral("the feature could be measured in only %1 of %2 bands of "
                                      "%3 row(s), and %4 are needed: sum more rows per band, or "
                                      "choose the rows and columns where it shows.")
                           .arg(measured.points.size())
                           .arg(measured.bandCount)
                           .arg(options.bin)
                           .arg(needed);
        return result;
    }

    std::vector<double> ys, xs;
    for (const TracePoint& point : measured.points) {
        ys.push_back(point.y);
        xs.push_back(point.x);
    }
    const LegendreDomain domain =
        report.rows.from < report.rows.to
            ? LegendreDomain{double(report.rows.from), double(report.rows.to)}
            : LegendreDomain{report.rows.from - 0.5, report.rows.to + 0.5};
    const RobustFit fit = robustLegendreFit(ys, xs, domain, options.order, MaxFindOrder);
    if (!fit.solved()) {
        result.error =
            QStringLiteral("the measured positions allow no fit of order %1.").arg(fit.order);
        return result;
    }
    for (std::size_t i = 0; i < report.trace.size(); ++i)
        report.trace[i].used = fit.used[i] != 0;
    report.residuals = fit.residuals;
    report.order = fit.order;
    report.recommendedOrder = fit.recommendedOrder;
    for (const OrderScore& score : fit.orders)
        report.orders.push_back({score.order, score.rms, score.aicc});
    report.rms = fit.rms;

    result.calibration = calibrationOf(frame, fit, domain, report.trace);
    report.shifts = result.calibration.shifts(frame.height());

    const std::vector<double> byRow = result.calibration.shiftsByPixelRow(frame.height());
    report.columnSumWhole =
        correctedColumnSums(frame, firstPixelRow, rowCount, byRow, ShiftKind::Whole);
    report.columnSumLinear =
        correctedColumnSums(frame, firstPixelRow, rowCount, byRow, ShiftKind::Linear);
    const double background = medianOf(report.columnSumBefore);
    const int reach = int(std::ceil(2 * measured.lineFwhm)) + 2;
    double lowest = xs.front(), highest = xs.front();
    for (const double x : xs) {
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
    }
    const double straight = result.calibration.line.intercept + result.calibration.zeroOffset;
    report.fwhm.before =
        fwhmNear(report.columnSumBefore, (lowest + highest) / 2,
                 int(std::ceil((highest - lowest) / 2)) + reach, report.bright, background);
    report.fwhm.whole = fwhmNear(report.columnSumWhole, straight, reach, report.bright, background);
    report.fwhm.linear =
        fwhmNear(report.columnSumLinear, straight, reach, report.bright, background);
    addNotes(report, feature, options.feature);
    return result;
}
