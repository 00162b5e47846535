/*
 * Reports on fit quality by re-running the window's own fit on the control points. fitOrder wraps
 * LSMCALC and its residuals; compareOrders scores each order from 0 up to the maximum by AICc, and
 * recommendedOrder picks the lowest. checkExtrapolation scans the drawn curve for columns outside
 * the image and the polynomial for rows beyond the points. largestShiftChange redoes the whole fit
 * once for the given points and twice more for each control point, once with x and once with y
 * nudged, and checkConditioning applies it to the chosen order and then to lower orders.
 */
#include "fit/FitDiagnostics.h"

#include "fit/RowShiftTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr int LastRow = RowCount - 1;
constexpr double LastColumn = 511;

// The polynomial alone at height y, summed as the shift table sums it.
double deviationAt(double y, const Coefficients& Coef, int Order) {
    // Starting the sum at 0 instead of the line's x leaves only the polynomial, that is, the
    // deviation the shift table is built from.
    return addPolynomial(0.0f, y, Coef, Order);
}

// How far value lies outside [low, high]; 0 inside, infinite when not finite.
double distanceOutside(double value, double low, double high) {
    if (!std::isfinite(value))
        return Infinity;
    // Example with low 0 and high 511: a value of -3 gives 3, a value of 515 gives 4, and a value
    // of 200 gives 0.
    return std::max({low - value, value - high, 0.0});
}

} // namespace

OrderFit fitOrder(std::span<const float> FitPos, std::span<const float> FitDev, int NData,
                  int Order) {
    OrderFit fit;
    fit.Order = Order;
    fit.status =
        LSMCALC(FitPos, FitDev, std::int16_t(NData), std::int16_t(Order), fit.Coef, fit.Dv);
    if (fit.solved())
        fit.residuals = fitResiduals(FitPos, FitDev, NData, Order, fit.Coef);
    return fit;
}

double aicc(double rss, int n, int k) {
    // Example: n = 8 and k = 7 (order 6) give dof = 0, so the result is infinite.
    const int dof = n - k - 1;
    // A fit whose residuals overflowed is no candidate either.
    if (n <= 0 || dof <= 0 || !std::isfinite(rss))
        return Infinity;
    // For n = 8 the floor is 8e-6, so an rss of 1e-9 counts as 8e-6. Two exact fits then differ
    // only by their k terms.
    const double floor = n * ExactFitRms * ExactFitRms;
    const double counted = std::max(rss, floor);
    // Worked: n = 8, k = 3 and rss = 8 give 8 ln 1 + 6 + 2 * 3 * 4 / 4 = 12.
    return n * std::log(counted / n) + 2.0 * k + 2.0 * k * (k + 1) / dof;
}

std::vector<OrderSummary> compareOrders(std::span<const float> FitPos,
                                        std::span<const float> FitDev, int NData) {
    std::vector<OrderSummary> orders;
    for (int Order = 0; Order <= maxFitOrder(NData); ++Order) {
        const OrderFit fit = fitOrder(FitPos, FitDev, NData, Order);
        OrderSummary summary;
        summary.Order = Order;
        summary.solved = fit.solved();
        if (summary.solved) {
            summary.rms = fit.residuals.rms;
            summary.aicc = aicc(fit.residuals.sumOfSquares, NData, Order + 1);
        } else {
            // An unsolved order keeps rms 0 and gets an infinite AICc, so recommendedOrder passes
            // over it.
            summary.aicc = Infinity;
        }
        orders.push_back(summary);
    }
    return orders;
}

std::optional<int> recommendedOrder(std::span<const OrderSummary> orders) {
    std::optional<int> best;
    double bestValue = Infinity;
    for (const OrderSummary& summary : orders) {
        // Strictly lower: on a tie the lower order, met first, stays.
        if (summary.solved && std::isfinite(summary.aicc) && summary.aicc < bestValue) {
            best = summary.Order;
            bestValue = summary.aicc;
        }
    }
    return best;
}

ExtrapolationCheck checkExtrapolation(ReferenceLine line, std::span<const float> FitPos, int NData,
                                      const Coefficients& Coef, int Order) {
    ExtrapolationCheck check;

    // The curve as drawn: element 1 + r lies at height r.
    const std::vector<CurvePoint> curve = fittedCurve(line, Coef, Order);
    // Because `farthest` starts at 0, leavesImage is set only when some row lies strictly outside;
    // on a tie the first such row stays.
    double farthest = 0;
    for (int row = 0; row <= LastRow; ++row) {
        const double x = curve[std::size_t(row) + 1].x;
        const double outside = distanceOutside(x, 0, LastColumn);
        if (outside > farthest) {
            farthest = outside;
            check.leavesImage = CurveOutside{row, x};
        }
    }

    if (NData <= 0)
        return check;
    // FitPos index 0 is unused, so the heights are indices 1..NData; this needs FitPos to hold
    // NData + 1 elements.
    const auto heights = FitPos.subspan(1, std::size_t(NData));
    const auto [lowest, highest] = std::minmax_element(heights.begin(), heights.end());
    BeyondPoints range;
    range.lowestPoint = *lowest;
    range.highestPoint = *highest;
    range.insideMin = Infinity;
    range.insideMax = -Infinity;
    auto widen = [&](double y) {
        const double d = deviationAt(y, Coef, Order);
        range.insideMin = std::min(range.insideMin, d);
        range.insideMax = std::max(range.insideMax, d);
    };
    for (const float y : heights)
        widen(y);
    // The whole rows between the lowest and highest point, clipped to 0..511, widen the range as
    // well, so a swing between points counts as inside. Points at 32.5 and 480.2 add the rows
    // 33..480.
    const int firstInside = std::max(0, int(std::ceil(range.lowestPoint)));
    const int lastInside = std::min(LastRow, int(std::floor(range.highestPoint)));
    for (int row = firstInside; row <= lastInside; ++row)
        widen(row);
    if (!std::isfinite(range.insideMin) || !std::isfinite(range.insideMax))
        return check;

    // Example: an inside range of -4..6 has a half width of 5, so the limit is 10. A range of
    // -30..30 gives 30.
    const double limit = std::max(ExtrapolationLimit, (range.insideMax - range.insideMin) / 2);
    double worst = limit;
    for (int row = 0; row <= LastRow; ++row) {
        // Rows within the points' heights are inside by definition; only extrapolated rows are
        // judged.
        if (row >= range.lowestPoint && row <= range.highestPoint)
            continue;
        const double d = deviationAt(row, Coef, Order);
        const double beyond = distanceOutside(d, range.insideMin, range.insideMax);
        if (beyond > worst) {
            worst = beyond;
            range.row = row;
            range.deviation = d;
            // The whole range is copied at each new worst, so the last copy holds the farthest
            // row.
            check.beyondPoints = range;
        }
    }
    return check;
}

namespace {

// Every row's deviation of the points' fit of this order; empty when the
// points allow none.
std::vector<double> rowDeviations(const PointCoordinates& Px, const PointCoordinates& Py,
                                  int Order) {
    const auto line = referenceLine(Px, Py);
    if (!line)
        return {};
    const FitData data = fitData(Px, Py, *line);
    // All eight points are fitted here, whatever NData the window holds.
    const OrderFit fit = fitOrder(data.FitPos, data.FitDev, FitPointCount, Order);
    if (!fit.solved())
        return {};
    std::vector<double> deviations(RowCount);
    for (int row = 0; row <= LastRow; ++row)
        deviations[std::size_t(row)] = deviationAt(row, fit.Coef, Order);
    return deviations;
}

} // namespace

std::optional<ShiftSensitivity> largestShiftChange(const PointCoordinates& Px,
                                                   const PointCoordinates& Py, int Order) {
    const std::vector<double> base = rowDeviations(Px, Py, Order);
    if (base.empty())
        return std::nullopt;
    ShiftSensitivity worst;
    for (int point = 0; point < int(Px.size()); ++point)
        for (const bool alongY : {false, true}) {
            PointCoordinates x = Px, y = Py;
            // The reference picks the coordinate to move inside the copies, so the caller's points
            // are left unchanged.
            float& moved = alongY ? y[std::size_t(point)] : x[std::size_t(point)];
            moved = float(double(moved) + PointNudge);
            const std::vector<double> nudged = rowDeviations(x, y, Order);
            for (int row = 0; row <= LastRow; ++row) {
                // An empty result means the nudge made the fit impossible, which counts as an
                // infinite change.
                const double change =
                    nudged.empty() ? Infinity
                                   : std::abs(nudged[std::size_t(row)] - base[std::size_t(row)]);
                // `worst.change` starts at 0, so a row is recorded only when its change is
                // strictly larger than every earlier one.
                if (!(change <= worst.change)) { // a NaN counts as the worst
                    worst = {point, alongY, row, std::isnan(change) ? Infinity : change};
                    // Once an infinite change is recorded, later rows and nudges cannot exceed it,
                    // so the first such nudge stays and its remaining rows are skipped.
                    if (nudged.empty())
                        break;
                }
            }
        }
    return worst;
}

std::optional<IllConditioning> checkConditioning(const PointCoordinates& Px,
                                                 const PointCoordinates& Py, int Order) {
    if (Order < ConditioningOrder)
        return std::nullopt;
    const auto worst = largestShiftChange(Px, Py, Order);
    if (!worst || worst->change <= ShiftSensitivityLimit)
        return std::nullopt;
    IllConditioning ill{Order, *worst, std::nullopt};
    // The search runs downward, so `lowerOrder` is the highest passing order. Each step costs a
    // full nudge sweep, and `lowerOrder` stays empty when no lower order passes.
    for (int lower = Order - 1; lower >= 0; --lower) {
        const auto sensitivity = largestShiftChange(Px, Py, lower);
        if (sensitivity && sensitivity->change <= ShiftSensitivityLimit) {
            ill.lowerOrder = lower;
            break;
        }
    }
    return ill;
}

QString fitRefusal(const FitResult& fit, int order) {
    if (fit.warning)
        return QString(fit.warning->text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Without a warning, a refusal here means LSM found the matrix singular.
    return QStringLiteral("the points allow no fit of order %1: the least-squares normal matrix is "
                          "singular (DET=0). The points 1..8 need at least %2 different heights.")
        .arg(order)
        .arg(order + 1);
}

} // namespace rowshift
