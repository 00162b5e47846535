#include "find/FieldFinder.h"

#include "find/ColumnSums.h"
#include "find/FeatureLocator.h"
#include "find/LegendreFit.h"
#include "find/ResultChecks.h"
#include "fit/LegendrePolynomials.h"
#include "model/ShiftGrid.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace rowshift {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
// The positions of one line the surface is fitted to, at most: evenly
// spread over its trace, enough for a smooth curve, and they keep the
// choice of orders (every line left out in turn) quick.
constexpr std::size_t MaxPointsPerLine = 64;
// The highest orders the surface is tried with: across the field (fewer
// where there are fewer lines) and along the lines.
constexpr int MaxFieldOrderX = 3;
constexpr int MaxFieldOrderY = 4;
// A line the field places within this (RMS, px) is placed well, however
// small its own scatter: it widens no line measurably.
constexpr double FieldTolerance = 0.15;
// How close to its window's ends a line's trace may come, px.
constexpr double EdgeMargin = 2;

QString number(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals);
}

// The columns of the peaks (dips) that stand out of the coarsely
// straightened sum, at least `apart` columns from a stronger one, left to
// right.
std::vector<int> lineColumns(const std::vector<double>& sum, SampleRange columns, bool bright,
                             double apart) {
    const std::span<const double> searched(sum.data() + columns.from,
                                           std::size_t(columns.size()));
    const double background = medianOf(searched);
    const double noise = differenceNoise(searched);
    std::vector<std::pair<double, int>> peaks; // height, column
    for (int j = columns.from + 1; j < columns.to; ++j) {
        const double h = (bright ? 1 : -1) * (sum[std::size_t(j)] - background);
        const double left = (bright ? 1 : -1) * (sum[std::size_t(j - 1)] - background);
        const double right = (bright ? 1 : -1) * (sum[std::size_t(j + 1)] - background);
        if (h >= left && h > right && h >= MinimumProminence * noise)
            peaks.emplace_back(h, j);
    }
    std::sort(peaks.begin(), peaks.end(), std::greater<>());
    std::vector<int> taken;
    for (const std::pair<double, int>& peak : peaks) {
        if (int(taken.size()) == MaxFieldLines)
            break;
        const int column = peak.second;
        if (std::all_of(taken.begin(), taken.end(),
                        [&](int other) { return std::abs(other - column) >= apart; }))
            taken.push_back(column);
    }
    std::sort(taken.begin(), taken.end());
    return taken;
}

// Where the found curve of a single-line result puts the line at height y.
double lineAt(const Calibration& calibration, double y) {
    return calibration.shiftAt(y) + calibration.line.intercept + calibration.zeroOffset;
}

// The columns `range` of every row of `frame`: a line is traced in its own
// window at the cost of the window alone.
Frame columnsOf(const Frame& frame, SampleRange range) {
    Frame part(range.size(), frame.height(), frame.type());
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int r = 0; r < frame.height(); ++r) {
            const auto from = frame.row<T>(r).subspan(std::size_t(range.from),
                                                      std::size_t(range.size()));
            std::copy(from.begin(), from.end(), part.row<T>(r).begin());
        }
    });
    return part;
}

struct TracedFit {
    FoundLine line;
    std::vector<TracePoint> fitted; // the used positions, at most MaxPointsPerLine
    SampleRange rows;               // measured
};

// Each line traced on its own, between the midpoints to its neighbours.
std::vector<TracedFit> traceLines(const Frame& frame, const FindOptions& options,
                                  const std::vector<int>& columns, SampleRange searched,
                                  double middle) {
    std::vector<TracedFit> lines;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        FindOptions one = options;
        one.model = FindModel::Rows;
        one.mask.reset();
        one.maskDefects = false; // the frame's defects are filled already
        one.transpose = false;
        one.columns.reset();
        const SampleRange window{
            k == 0 ? searched.from : (columns[k - 1] + columns[k]) / 2 + 1,
            k + 1 == columns.size() ? searched.to : (columns[k] + columns[k + 1]) / 2};
        const FindResult found = findCurvature(columnsOf(frame, window), one);
        if (!found.ok() || !found.report.measuredRows)
            continue;
        // A line that runs out of its window is not one line of its own: the
        // window cut a piece of a line bent further than the lines lie apart.
        const auto atEdge = std::count_if(
            found.report.trace.begin(), found.report.trace.end(), [&](const TracePoint& p) {
                return p.x < EdgeMargin || p.x > window.size() - 1 - EdgeMargin;
            });
        if (atEdge > 0)
            continue;
        TracedFit traced;
        traced.line.column = window.from + lineAt(found.calibration, middle);
        traced.line.trace = found.report.trace;
        for (TracePoint& point : traced.line.trace)
            point.x += window.from;
        traced.line.rms = found.report.rms;
        traced.rows = *found.report.measuredRows;
        std::vector<TracePoint> used;
        for (const TracePoint& point : traced.line.trace)
            if (point.used)
                used.push_back(point);
        const std::size_t step = std::max<std::size_t>(1, used.size() / MaxPointsPerLine);
        for (std::size_t i = 0; i < used.size(); i += step)
            traced.fitted.push_back(used[i]);
        if (traced.fitted.size() >= 3 && std::isfinite(traced.line.column))
            lines.push_back(std::move(traced));
    }
    return lines;
}

// Whether two traces come within `apart` columns of each other at a height
// both were measured at: one line twice, or two lines that blend.
bool cross(const TracedFit& a, const TracedFit& b, double apart) {
    for (const TracePoint& p : a.fitted)
        for (const TracePoint& q : b.fitted)
            if (std::abs(p.y - q.y) < 1 && std::abs(p.x - q.x) < apart)
                return true;
    return false;
}

// The lines that stand apart from every other over all their heights.
std::vector<TracedFit> distinctLines(std::vector<TracedFit> lines, double apart) {
    std::vector<char> keep(lines.size(), 1);
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t j = i + 1; j < lines.size(); ++j)
            if (cross(lines[i], lines[j], apart))
                keep[i] = keep[j] = 0;
    std::vector<TracedFit> distinct;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keep[i])
            distinct.push_back(std::move(lines[i]));
    return distinct;
}

int usedCount(const std::vector<TracedFit>& lines) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [](const TracedFit& traced) { return traced.line.used; }));
}

// How far off its trace the field may place a line: three times its own
// scatter, but no less than FieldTolerance.
double tolerated(const FoundLine& line) {
    return std::max(3 * line.rms, FieldTolerance);
}

// The surface of orders (ox, oy) fitted to the lines' positions (x - the
// line's column, at the line's column and height), each line weighted by
// its own scatter; `skip` is left out. Empty coefficients when it cannot be
// solved.
LegendreSurface fitSurface(const std::vector<TracedFit>& lines, int ox, int oy,
                           LegendreDomain domainX, LegendreDomain domainY,
                           std::size_t skip = std::size_t(-1)) {
    LegendreSurface surface;
    surface.orderX = ox;
    surface.orderY = oy;
    surface.domainX = domainX;
    surface.domainY = domainY;
    const int k = (ox + 1) * (oy + 1);
    std::size_t n = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i != skip && lines[i].line.used)
            n += lines[i].fitted.size();
    if (int(n) <= k)
        return surface;
    std::vector<double> A(n * std::size_t(k)), b(n), px(std::size_t(ox + 1)),
        py(std::size_t(oy + 1));
    std::size_t row = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i == skip || !lines[i].line.used)
            continue;
        const double weight = 1 / std::max(lines[i].line.rms, 0.02);
        legendreValues(domainX.map(lines[i].line.column), px);
        for (const TracePoint& point : lines[i].fitted) {
            legendreValues(domainY.map(point.y), py);
            for (int yk = 0; yk <= oy; ++yk)
                for (int xj = 0; xj <= ox; ++xj)
                    A[std::size_t(yk * (ox + 1) + xj) * n + row] =
                        weight * px[std::size_t(xj)] * py[std::size_t(yk)];
            b[row] = weight * (point.x - lines[i].line.column);
            ++row;
        }
    }
    std::vector<double> c;
    if (solveHouseholder(A, b, int(n), k, c))
        surface.coefficients = std::move(c);
    return surface;
}

// The orders that predict each line best from the others (weighted squared
// error over every line left out in turn), and the surface of them fitted
// to all lines.
LegendreSurface chosenSurface(const std::vector<TracedFit>& lines, LegendreDomain domainX,
                              LegendreDomain domainY) {
    const int highestX = std::min(MaxFieldOrderX, usedCount(lines) - 2);
    double best = std::numeric_limits<double>::infinity();
    int bestX = 0, bestY = 0;
    for (int ox = 0; ox <= highestX; ++ox)
        for (int oy = 0; oy <= MaxFieldOrderY; ++oy) {
            double error = 0;
            for (std::size_t i = 0; i < lines.size() && std::isfinite(error); ++i) {
                if (!lines[i].line.used)
                    continue;
                const LegendreSurface without = fitSurface(lines, ox, oy, domainX, domainY, i);
                if (without.coefficients.empty()) {
                    error = std::numeric_limits<double>::infinity();
                    break;
                }
                const double weight = 1 / std::pow(std::max(lines[i].line.rms, 0.02), 2);
                for (const TracePoint& point : lines[i].fitted)
                    error += weight *
                             std::pow(point.x - lines[i].line.column -
                                          without.at(lines[i].line.column, point.y),
                                      2);
            }
            if (error < best) {
                best = error;
                bestX = ox;
                bestY = oy;
            }
        }
    return fitSurface(lines, bestX, bestY, domainX, domainY);
}

double rmsOff(const TracedFit& traced, const std::function<double(double)>& deviation) {
    double squares = 0;
    for (const TracePoint& point : traced.fitted)
        squares += std::pow(point.x - traced.line.column - deviation(point.y), 2);
    return std::sqrt(squares / double(traced.fitted.size()));
}

Calibration fieldCalibration(const Frame& frame, const LegendreSurface& surface,
                             const std::vector<TracedFit>& lines, Extrapolation extrapolation) {
    Calibration calibration;
    calibration.width = frame.width();
    calibration.height = frame.height();
    calibration.field = surface;
    calibration.zeroRule = ZeroRule::None;
    calibration.zeroOffset = 0;
    calibration.line = {0, 0};
    std::optional<HeightRange> rows;
    std::optional<ColumnSpan> columns;
    for (const TracedFit& traced : lines) {
        calibration.origin.lines.push_back(
            {traced.line.column, traced.line.used, traced.line.trace});
        if (!traced.line.used)
            continue;
        const double u = traced.line.column;
        rows = rows ? HeightRange{std::min(rows->from, traced.rows.from),
                                  std::max(rows->to, traced.rows.to)}
                    : HeightRange{traced.rows.from, traced.rows.to};
        columns = columns ? ColumnSpan{std::min(columns->from, u), std::max(columns->to, u)}
                          : ColumnSpan{u, u};
    }
    calibration.measuredRows = rows;
    calibration.measuredColumns = columns;
    calibration.extrapolation = extrapolation;
    calibration.origin.kind = CalibrationOrigin::Kind::Lines;
    calibration.origin.program = programVersionText();
    calibration.origin.created = creationTimeText();
    return calibration;
}

// Every line's width uncorrected, after the single curve and after the field.
void measureWidths(const Frame& frame, const FindReport& report, const Calibration& single,
                   const Calibration* field, double lineFwhm, double middle,
                   std::vector<FoundLine>& lines, std::vector<double>& fieldSums) {
    const int firstPixelRow = frame.height() - 1 - report.rows.to;
    const int rowCount = report.rows.size();
    const double background = medianOf(report.columnSumBefore);
    const int reach = int(std::ceil(2 * lineFwhm)) + 2;
    if (field)
        fieldSums = correctedColumnSums(frame, firstPixelRow, rowCount,
                                        ShiftGrid(*field, frame.width()), ShiftKind::Whole);
    const double rowsOffset = single.shiftAt(middle);
    auto width = [&](const std::vector<double>& sums, double at, int within) {
        return sums.empty() ? NaN : fwhmNear(sums, at, within, report.bright, background);
    };
    for (FoundLine& line : lines) {
        double lowest = line.column, highest = line.column;
        for (const TracePoint& point : line.trace) {
            lowest = std::min(lowest, point.x);
            highest = std::max(highest, point.x);
        }
        line.fwhmBefore = width(report.columnSumBefore, (lowest + highest) / 2,
                                int(std::ceil((highest - lowest) / 2)) + reach);
        line.fwhmRows = width(report.columnSumWhole, line.column - rowsOffset, reach);
        line.fwhmField = width(fieldSums, line.column, reach);
    }
}

// The field fitted to the lines' traces. Lines whose traces disagree with
// the field the others make (a feature that is no line, two lines blended)
// are left out (no longer `used`), worst first, while enough remain; no
// coefficients when the lines agree on no field.
LegendreSurface agreedSurface(std::vector<TracedFit>& lines, LegendreDomain domainX,
                              LegendreDomain domainY) {
    LegendreSurface surface;
    for (;;) {
        surface = chosenSurface(lines, domainX, domainY);
        if (surface.coefficients.empty())
            break;
        std::size_t worstOff = lines.size();
        double worstRatio = 1;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const FoundLine& line = lines[i].line;
            if (!line.used)
                continue;
            const double ratio =
                rmsOff(lines[i], [&](double y) { return surface.at(line.column, y); }) /
                tolerated(line);
            if (ratio > worstRatio) {
                worstRatio = ratio;
                worstOff = i;
            }
        }
        if (worstOff == lines.size())
            break;
        if (usedCount(lines) - 1 < MinimumFieldLines) {
            surface.coefficients.clear(); // no field the lines agree on
            break;
        }
        lines[worstOff].line.used = false;
    }
    return surface;
}

// The field becomes the result. The strongest line (at mainColumn), where
// the field straightens it: the report's shifts and widths are its own, as
// for one curve.
void adoptField(const Frame& frame, double lineFwhm, double mainColumn,
                std::vector<double> fieldSums, Calibration field, FindResult& single) {
    FindReport& report = single.report;
    const QString subPixel = subPixelNote(report);
    report.notes.erase(std::remove(report.notes.begin(), report.notes.end(), subPixel),
                       report.notes.end());
    report.model = FindModel::Field;
    report.shifts.assign(std::size_t(frame.height()), 0.0);
    for (int y = 0; y < frame.height(); ++y)
        report.shifts[std::size_t(y)] = field.shiftAt(mainColumn, y);
    report.columnSumWhole = std::move(fieldSums);
    report.columnSumLinear =
        correctedColumnSums(frame, frame.height() - 1 - report.rows.to, report.rows.size(),
                            ShiftGrid(field, frame.width()), ShiftKind::Linear);
    const int reach = int(std::ceil(2 * lineFwhm)) + 2;
    const double background = medianOf(report.columnSumBefore);
    report.fwhm.whole =
        fwhmNear(report.columnSumWhole, mainColumn, reach, report.bright, background);
    report.fwhm.linear =
        fwhmNear(report.columnSumLinear, mainColumn, reach, report.bright, background);
    single.calibration = std::move(field);
}

void refuse(FindResult& result, FindRefusal refusal, QString reason) {
    result.refusal = refusal;
    result.error = std::move(reason);
}

} // namespace

void searchField(const Frame& frame, const FindOptions& options,
                 const std::vector<double>& straightSum, double lineFwhm, FindResult& single) {
    FindReport& report = single.report;
    if (options.model == FindModel::Rows || !report.measuredRows)
        return;
    const double middle = (report.measuredRows->from + report.measuredRows->to) / 2.0;
    const std::vector<int> columns =
        lineColumns(straightSum, report.columns, report.bright, std::max(3 * lineFwhm, 8.0));
    std::vector<TracedFit> lines;
    if (int(columns.size()) >= MinimumFieldLines)
        lines = distinctLines(traceLines(frame, options, columns, report.columns, middle),
                              2 * lineFwhm);
    if (int(lines.size()) < MinimumFieldLines) {
        if (options.model == FindModel::Field)
            refuse(single, FindRefusal::TooFewLines,
                   QStringLiteral("a field needs at least %1 lines traced, and %2 could be: one "
                                  "curve for every column is all these rows can give.")
                       .arg(MinimumFieldLines)
                       .arg(lines.size()));
        return;
    }

    const Calibration& rowsModel = single.calibration;
    const double rowsAtMiddle = rowsModel.shiftAt(middle);
    const auto rowsDeviation = [&](double y) { return rowsModel.shiftAt(y) - rowsAtMiddle; };
    double low = lines.front().line.column, high = lines.back().line.column;
    for (const TracedFit& traced : lines) {
        low = std::min(low, traced.line.column);
        high = std::max(high, traced.line.column);
    }
    const LegendreDomain domainX{low, std::max(high, low + 1)};
    const LegendreDomain domainY{double(report.rows.from), double(std::max(report.rows.to,
                                                                           report.rows.from + 1))};
    const LegendreSurface surface = agreedSurface(lines, domainX, domainY);
    if (surface.coefficients.empty()) {
        if (options.model == FindModel::Field)
            refuse(single, FindRefusal::TooFewLines,
                   QStringLiteral("the lines' traces allow no field to be fitted."));
        return;
    }

    // How each model places each line, and the line the single curve
    // places worst.
    std::size_t worst = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        FoundLine& line = lines[i].line;
        line.misfitRows = rmsOff(lines[i], rowsDeviation);
        line.misfitField =
            rmsOff(lines[i], [&](double y) { return surface.at(line.column, y); });
        if (line.used && (worst == lines.size() || line.misfitRows > lines[worst].line.misfitRows))
            worst = i;
    }
    const FoundLine& worstLine = lines[worst].line;
    const double gain = worstLine.misfitRows - worstLine.misfitField;
    const double noise = worstLine.rms / std::sqrt(double(lines[worst].fitted.size()));
    const bool better = gain >= FieldGainNeeded && worstLine.misfitRows > 5 * noise;

    Calibration field = fieldCalibration(frame, surface, lines, options.extrapolation);
    const QString folds = fieldProblem(field);
    const bool use = folds.isEmpty() && (options.model == FindModel::Field || better);
    if (!folds.isEmpty() && options.model == FindModel::Field) {
        refuse(single, FindRefusal::None,
               QStringLiteral("the field fitted to the lines cannot be used: %1").arg(folds));
        return;
    }

    report.lines.clear();
    for (const TracedFit& traced : lines)
        report.lines.push_back(traced.line);
    std::vector<double> fieldSums;
    measureWidths(frame, report, rowsModel, &field, lineFwhm, middle, report.lines, fieldSums);

    const int left = int(lines.size()) - usedCount(lines);
    const QString placed =
        QStringLiteral("%1 lines traced%5; the single curve places the worst of them (at column "
                       "%2) %3 px RMS off its trace, the field %4 px")
            .arg(lines.size())
            .arg(number(worstLine.column, 1), number(worstLine.misfitRows, 3),
                 number(worstLine.misfitField, 3),
                 left > 0 ? QStringLiteral(" (%1 left out of the field: their traces disagree "
                                           "with the others')")
                                .arg(left)
                          : QString());
    if (!use) {
        report.notes.push_back(
            placed + (folds.isEmpty()
                          ? QStringLiteral(": one curve fits them all, and is used.")
                          : QStringLiteral(": the field would fold a row (%1), so one curve is "
                                           "used.")
                                .arg(folds)));
        return;
    }
    report.notes.push_back(placed +
                           (options.model == FindModel::Field
                                ? QStringLiteral(": the field is used, as asked.")
                                : QStringLiteral(": the shift depends on the column as well, "
                                                 "and the field is used.")));
    adoptField(frame, lineFwhm, lineAt(rowsModel, middle), std::move(fieldSums), std::move(field),
               single);
}

} // namespace rowshift
