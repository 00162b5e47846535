/*
 * Evaluates a two-variable Legendre surface by first collapsing y. alongX weights each coefficient
 * row by Pk at the mapped height, giving a series in x alone. at sums that series with
 * legendreSum, and slopeX pairs it with the derivatives from legendreSlopes. Scratch space is
 * fixed arrays of MaxOrder + 1 doubles.
 */
#include "fit/LegendreSurface.h"

#include <algorithm>
#include <array>

namespace rowshift {

namespace {

using Terms = std::array<double, LegendreSurface::MaxOrder + 1>;

} // namespace

void legendreSlopes(double t, std::span<double> slopes) {
    if (slopes.empty())
        return;
    Terms terms{};
    const std::span<double> values(terms.data(), std::min(slopes.size(), terms.size()));
    legendreValues(t, values);
    // P(n+1)' = P(n-1)' + (2n + 1) Pn
    slopes[0] = 0;
    if (slopes.size() > 1)
        slopes[1] = 1;
    // For example, P2' = P0' + 3 P1 = 3t, and P3' = P1' + 5 P2 = (15t² - 3) / 2.
    for (std::size_t n = 1; n + 1 < values.size(); ++n)
        slopes[n + 1] = slopes[n - 1] + (2.0 * double(n) + 1) * values[n];
}

void LegendreSurface::alongX(double y, std::span<double> out) const {
    Terms terms{};
    const std::span<double> pk(terms.data(), std::size_t(termsY()));
    legendreValues(domainY.map(y), pk);
    // out is cleared first because each of its terms is built up by the += sum below.
    std::fill(out.begin(), out.end(), 0.0);
    for (int k = 0; k < termsY(); ++k)
        for (int j = 0; j < termsX(); ++j)
            out[std::size_t(j)] += coefficient(j, k) * pk[std::size_t(k)];
}

double LegendreSurface::at(double x, double y) const {
    Terms terms{};
    const std::span<double> a(terms.data(), std::size_t(termsX()));
    alongX(y, a);
    return legendreSum(a, domainX.map(x));
}

double LegendreSurface::slopeX(double x, double y) const {
    Terms terms{}, slopeTerms{};
    const std::span<double> a(terms.data(), std::size_t(termsX()));
    const std::span<double> slopes(slopeTerms.data(), a.size());
    alongX(y, a);
    legendreSlopes(domainX.map(x), slopes);
    // Differentiating only the x series works because y is held fixed. For the domain 0..512 the
    // factor below is 2/512, so a slope of 1 per unit of u is 1/256 per column.
    double sum = 0;
    for (std::size_t j = 0; j < a.size(); ++j)
        sum += a[j] * slopes[j];
    // du/dx of the map onto [-1, 1].
    return sum * 2 / (domainX.high - domainX.low);
}

} // namespace rowshift
