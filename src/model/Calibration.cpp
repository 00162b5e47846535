#include "model/Calibration.h"

#include "fit/CurveFit.h"
#include "fit/IntegerPower.h"
#include "fit/LegendrePolynomials.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

namespace {

// The window's running minimum of the rounded shifts starts here.
constexpr double WindowMinimumStart = 1000;

double monomialSingle(const std::vector<double>& c, double y) {
    // Exactly addPolynomial(0, y, Coef, Order) of the window: the powers in
    // double, the running sum rounded to single precision after each term.
    float sum = 0;
    for (std::size_t j = 0; j < c.size(); ++j)
        sum = float(double(sum) + integerPower(y, int(j)) * c[j]);
    return sum;
}

double monomialDouble(const std::vector<double>& c, double y) {
    double sum = 0; // Horner
    for (std::size_t j = c.size(); j-- > 0;)
        sum = sum * y + c[j];
    return sum;
}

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

double DeviationPolynomial::at(double y) const {
    const bool single = arithmetic == PolynomialArithmetic::Single;
    if (basis == PolynomialBasis::Legendre)
        return legendre(*this, y, single);
    return single ? monomialSingle(coefficients, y) : monomialDouble(coefficients, y);
}

double Calibration::deviationAt(double y) const {
    if (extrapolation == Extrapolation::Hold && measuredRows)
        y = std::clamp(y, double(measuredRows->from), double(measuredRows->to));
    return deviation.at(y);
}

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
    std::reverse(result.begin(), result.end());
    return result;
}

double zeroOffsetFor(const DeviationPolynomial& deviation, ZeroRule rule, int rows) {
    if (rows <= 0)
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
    if (fit.singular || (fit.warning && fit.warning->problem != FitProblem::ShiftOutOfRange))
        return std::nullopt;

    Calibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.line = {fit.line.g, fit.line.h};
    calibration.deviation.basis = PolynomialBasis::Monomial;
    calibration.deviation.arithmetic = PolynomialArithmetic::Single;
    calibration.deviation.coefficients.assign(fit.Coef.begin() + 1, fit.Coef.begin() + 2 + order);
    calibration.zeroRule = ZeroRule::MinimumRounded;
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
