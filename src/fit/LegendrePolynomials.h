#pragma once

#include <span>

namespace rowshift {

// Legendre polynomials, the well-conditioned basis of the fits made from
// measured traces and of the calibrations they give.

struct LegendreDomain {
    double low = 0;
    double high = 1;

    // The abscissa y mapped to t in [-1, 1] (beyond it outside the domain).
    double map(double y) const { return (2 * y - (low + high)) / (high - low); }
};

// P0(t) .. Pn(t) for n = values.size() - 1.
void legendreValues(double t, std::span<double> values);

// The sum of c[n] Pn(t).
double legendreSum(std::span<const double> coefficients, double t);

} // namespace rowshift
