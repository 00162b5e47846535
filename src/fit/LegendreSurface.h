#pragma once

#include "fit/LegendrePolynomials.h"

#include <span>
#include <vector>

namespace rowshift {

// A polynomial in two variables in the Legendre basis of each:
//   f(x, y) = sum over k = 0..orderY, j = 0..orderX of c[k][j] Pj(u) Pk(t),
// u and t the abscissae x and y mapped onto [-1, 1] by their domains. The
// shift of a calibration whose lines bend differently across the frame is
// one (x the straightened column, y the height).
struct LegendreSurface {
    // The highest order in either variable (far beyond any smooth field).
    static constexpr int MaxOrder = 10;

    int orderX = 0;
    int orderY = 0;
    // (orderY + 1) rows of (orderX + 1): coefficients[k * (orderX + 1) + j]
    // multiplies Pj(u) Pk(t).
    std::vector<double> coefficients;
    LegendreDomain domainX;
    LegendreDomain domainY;

    int termsX() const { return orderX + 1; }
    int termsY() const { return orderY + 1; }
    double coefficient(int j, int k) const {
        return coefficients[std::size_t(k) * std::size_t(termsX()) + std::size_t(j)];
    }

    // The coefficients of the polynomial in x alone that f is at height y:
    // a[j] = sum over k of c[k][j] Pk(t). out has orderX + 1 entries. Orders
    // within 0..MaxOrder and coefficients.size() = termsX() * termsY() are
    // the caller's to ensure (the calibration reader checks them).
    void alongX(double y, std::span<double> out) const;
    double at(double x, double y) const;
    // df/dx, in units of f per unit of x.
    double slopeX(double x, double y) const;
};

// P0'(t) .. Pn'(t) for n = slopes.size() - 1.
void legendreSlopes(double t, std::span<double> slopes);

} // namespace rowshift
