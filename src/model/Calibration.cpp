/*
 * Evaluates a calibration's deviation and shift, and builds a calibration from the window's
 * control points. DeviationPolynomial::at chooses monomial or Legendre terms and single or double
 * summing. Calibration's methods clamp the height, and for a field the column, to the measured
 * extent under Hold, then subtract zeroOffset. straightenedColumn inverts a field's shift with
 * Newton steps and falls back to bisection. calibrationFromPoints turns a calculateFit result into
 * a single-precision monomial calibration zeroed by MinimumRounded.
 */
#include "model/Calibration.h"

#include "fit/CurveFit.h"
#include "fit/IntegerPower.h"
#include "fit/LegendrePolynomials.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace rowshift {

namespace {

// The window's running minimum of the rounded shifts starts here.
constexpr double WindowMinimumStart = 1000;

// Returns 0 when there are no coefficients; the float sum is widened on return, so it equals the
// window's rounded value.
double monomialSingle(const std::vector<double>& c, double y) {
    // Exactly addPolynomial(0, y, Coef, Order) of the window: the powers in
    // double, the running sum rounded to single precision after each term.
    float sum = 0;
    for (std::size_t j = 0; j < c.size(); ++j)
        sum = float(double(sum) + integerPower(y, int(j)) * c[j]);
    return sum;
}

// For c = {1, 2, 3} and y = 2 the sum goes 3, then 3*2+2 = 8, then 8*2+1 = 17, which is 1 + 2*2 +
// 3*4.
double monomialDouble(const std::vector<double>& c, double y) {
    double sum = 0; // Horner
    for (std::size_t j = c.size(); j-- > 0;)
        sum = sum * y + c[j];
    return sum;
}

// Maps y onto [-1, 1] first. In double it leaves the sum to legendreSum; in single it takes every
// P_n(t) at once and rounds the running sum after each term, as the monomial single path does.
double legendre(const DeviationPolynomial& p, double y, bool single) {
    const double t = LegendreDomain{p.domainLow, p.domainHigh}.map(y);
    if (!single)
        return legendreSum(p.coefficients, t);
    std::vector<double> values(p.coefficients.size());
    legendreValues(t, values);
    float sum = 0; // rounded to single precision after each term
    for (std::size_t n = 0; n < values.size(); ++n)
        sum = float(double(sum) + p.coefficients[n] * values[n]);
    return sum;
}

} // namespace

// Any basis other than Legendre is evaluated as monomial.
double DeviationPolynomial::at(double y) const {
    const bool single = arithmetic == PolynomialArithmetic::Single;
    if (basis == PolynomialBasis::Legendre)
        return legendre(*this, y, single);
    return single ? monomialSingle(coefficients, y) : monomialDouble(coefficients, y);
}

// With measured rows 10..400 under Hold, y = 500 is evaluated at 400 and y = -3 at 10. Hold
// without measuredRows uses the polynomial.
double Calibration::deviationAt(double y) const {
    if (field)
        return std::numeric_limits<double>::quiet_NaN();
    if (extrapolation == Extrapolation::Hold && measuredRows)
        y = std::clamp(y, double(measuredRows->from), double(measuredRows->to));
    return deviation.at(y);
}

// Under Hold, y and x are clamped independently, and each only when its range is known, before
// zeroOffset is subtracted.
double Calibration::shiftAt(double x, double y) const {
    if (!field)
        return shiftAt(y);
    if (extrapolation == Extrapolation::Hold && measuredRows)
        y = std::clamp(y, double(measuredRows->from), double(measuredRows->to));
    if (extrapolation == Extrapolation::Hold && measuredColumns)
        x = std::clamp(x, measuredColumns->from, measuredColumns->to);
    return field->at(x, y) - zeroOffset;
}

// Solves u + s(u, y) - zeroOffset = x for u. A row shift does not depend on the column, so no
// search is needed.
double Calibration::straightenedColumn(double x, double y) const {
    if (!field)
        return x - shiftAt(y);
    if (!std::isfinite(x) || !std::isfinite(y))
        return std::numeric_limits<double>::quiet_NaN();
    // The row's polynomial in the column, once: s(u) = sum of a_j P_j(u).
    const bool hold = extrapolation == Extrapolation::Hold;
    if (hold && measuredRows)
        y = std::clamp(y, double(measuredRows->from), double(measuredRows->to));
    // The fixed buffers cover the highest order the surface allows; only termsX entries are used.
    std::array<double, LegendreSurface::MaxOrder + 1> along{}, slopes{};
    const std::span<double> a(along.data(), std::size_t(field->termsX()));
    field->alongX(y, a);
    // dt/du of the column map: for domainX [0, 512] it is 2/512, turning slopes in t into slopes
    // per column.
    const double scale = 2 / (field->domainX.high - field->domainX.low);
    auto heldColumn = [&](double u) {
        return hold && measuredColumns ? std::clamp(u, measuredColumns->from, measuredColumns->to)
                                       : u;
    };
    auto excess = [&](double u) {
        return u + legendreSum(a, field->domainX.map(heldColumn(u))) - zeroOffset - x;
    };
    auto slope = [&](double u) {
        // The held shift is constant beyond the measured columns, so the slope of u + s there is
        // exactly 1.
        if (heldColumn(u) != u)
            return 1.0;
        const std::span<double> p(slopes.data(), a.size());
        legendreSlopes(field->domainX.map(u), p);
        double sum = 0;
        for (std::size_t j = 0; j < a.size(); ++j)
            sum += a[j] * p[j];
        return 1 + sum * scale;
    };
    // u + s(u) rises with u wherever the correction does not fold a row
    // (ds/du > -1, which the reader and find check), so the root is unique.
    // Newton's steps from the shift at x itself find it in two or three
    // steps for any smooth field ...
    const double tolerance = 1e-10 * std::max(1.0, std::abs(x));
    // The first guess is x minus the shift at x, which is exact when the shift is constant.
    double u = x - excess(x);
    for (int step = 0; step < 20; ++step) {
        const double e = excess(u);
        if (std::abs(e) <= tolerance)
            return u;
        const double d = slope(u);
        // A slope at or below 0.01, a NaN slope or a non-finite excess would give a huge or
        // meaningless step, so the search moves to the bracket.
        if (!(d > 0.01) || !std::isfinite(e))
            break;
        u -= e / d;
    }
    // ... and halving a bracket finds it for any other.
    double low = x, high = x;
    // Doubles the reach until excess(low) <= 0 <= excess(high); the 1e15 cap ends the widening
    // when no sign change appears.
    for (double reach = 1; excess(low) > 0 && reach < 1e15; reach *= 2)
        low = x - reach;
    for (double reach = 1; excess(high) < 0 && reach < 1e15; reach *= 2)
        high = x + reach;
    for (int step = 0; step < 200 && high - low > tolerance; ++step) {
        const double middle = (low + high) / 2;
        (excess(middle) < 0 ? low : high) = middle;
    }
    return (low + high) / 2;
}

// For a field every deviationAt is NaN, and std::min keeps the current value against NaN, so the
// result stays infinity.
double Calibration::lowestDeviation(int rows) const {
    if (rows <= 0)
        return 0;
    double lowest = std::numeric_limits<double>::infinity();
    for (int y = 0; y < rows; ++y)
        lowest = std::min(lowest, deviationAt(y));
    return lowest;
}

std::vector<double> Calibration::shifts(int rows) const {
    std::vector<double> result(std::size_t(std::max(rows, 0)));
    for (int y = 0; y < rows; ++y)
        result[std::size_t(y)] = shiftAt(y);
    return result;
}

std::vector<double> Calibration::shiftsByPixelRow(int rows) const {
    std::vector<double> result = shifts(rows);
    // Height y is pixel row rows - 1 - y: with 3 rows, row 0 takes shiftAt(2).
    std::reverse(result.begin(), result.end());
    return result;
}

// Rounding is half up through floor(d + 0.5). Deviations 2.4, 1.6 and 3.5 round to 2, 2 and 4,
// giving 2. The start value caps the result even when every rounded deviation is larger.
double zeroOffsetFor(const DeviationPolynomial& deviation, ZeroRule rule, int rows) {
    if (rows <= 0 || rule == ZeroRule::None)
        return 0;
    if (rule == ZeroRule::MinimumRounded) {
        double minimum = WindowMinimumStart;
        for (int y = 0; y < rows; ++y)
            minimum = std::min(minimum, std::floor(deviation.at(y) + 0.5));
        return minimum;
    }
    double minimum = std::numeric_limits<double>::infinity();
    for (int y = 0; y < rows; ++y)
        minimum = std::min(minimum, deviation.at(y));
    return minimum;
}

std::optional<Calibration> calibrationFromPoints(const PointCoordinates& Px,
                                                 const PointCoordinates& Py, int order, int height,
                                                 int width) {
    FitRequest request;
    request.Px = Px;
    request.Py = Py;
    request.Order = std::int16_t(std::clamp(order, -1, 32767));
    const FitResult fit = calculateFit(request);
    // A ShiftOutOfRange warning still yields a calibration; any other warning, or a singular fit,
    // yields none.
    if (fit.singular || (fit.warning && fit.warning->problem != FitProblem::ShiftOutOfRange))
        return std::nullopt;

    Calibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.line = {fit.line.g, fit.line.h};
    calibration.deviation.basis = PolynomialBasis::Monomial;
    calibration.deviation.arithmetic = PolynomialArithmetic::Single;
    // Skips Coef[0] and takes the entries after it up to index order + 1.
    calibration.deviation.coefficients.assign(fit.Coef.begin() + 1, fit.Coef.begin() + 2 + order);
    calibration.zeroRule = ZeroRule::MinimumRounded;
    // The offset is taken over `height` rows, so it matches the window's only for height 512.
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, calibration.zeroRule, height);
    calibration.origin.kind = CalibrationOrigin::Kind::Points;
    calibration.origin.Px = Px;
    calibration.origin.Py = Py;
    calibration.origin.program = programVersionText();
    calibration.origin.created = creationTimeText();
    return calibration;
}

QString programVersionText() {
    return QStringLiteral("rowshift " ROWSHIFT_VERSION);
}

QString creationTimeText() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

} // namespace rowshift
