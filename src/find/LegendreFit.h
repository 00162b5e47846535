#pragma once

#include "fit/LegendrePolynomials.h"

#include <optional>
#include <span>
#include <vector>

namespace rowshift {

// Least-squares polynomials in the Legendre basis over a domain mapped onto
// [-1, 1], solved by Householder QR of the design matrix: no normal
// equations, so the condition number is that of the basis itself (small for
// Legendre polynomials on [-1, 1]) and not its square.

struct LegendreFit {
    std::vector<double> coefficients; // order + 1, lowest first; empty when unsolvable
    double rss = 0;                   // residual sum of squares

    bool solved() const { return !coefficients.empty(); }
};

// The least-squares fit of order `order` to the points (y[i], x[i]) with
// used[i] set. Unsolvable (empty coefficients) with fewer used points than
// coefficients, or when the used heights are too few distinct values.
LegendreFit fitLegendre(std::span<const double> y, std::span<const double> x,
                        std::span<const char> used, LegendreDomain domain, int order);

// A fit that rejects outliers: fitted, residuals measured against a robust
// sigma (1.4826 times the median absolute residual of the points in use,
// never below MinimumClipSigma), points beyond ClipSigmas sigmas left out,
// and fitted again, until the set of points in use no longer changes. With
// no order given, the order is chosen at every round among 0 .. maxOrder
// (and at most n - 3 for n points in use) by cross-validation: each order
// is fitted to all but one fold of the points (CrossValidationFolds of
// them, interleaved along y) and judged by its errors on the fold left out,
// and the lowest order whose mean squared error lies within one standard
// error of the best is taken. On thousands of points AICc keeps finding
// "significant" wiggles (the positions' errors are not independent, and the
// line is not a polynomial); the held-out error stops rewarding them as soon
// as they no longer predict, and the one-standard-error rule prefers the
// smooth curve among those that predict equally well.
constexpr int CrossValidationFolds = 5;
constexpr double ClipSigmas = 3.5;
// Residuals of a few hundredths of a pixel are never worth rejecting a
// measurement for, however small the scatter of the others.
constexpr double MinimumClipSigma = 0.01;

struct OrderScore {
    int order = 0;
    double rms = 0;
    double aicc = 0;
    double cvRms = 0; // root mean squared error on the folds left out; infinite where undefined
};

struct RobustFit {
    LegendreFit fit;
    std::vector<char> used;         // per point
    std::vector<double> residuals;  // per point: x - fitted x
    int order = 0;                  // the order fitted
    int recommendedOrder = 0;       // the order cross-validation chooses on the final set
    std::vector<OrderScore> orders; // every order compared on the final set
    double rms = 0;                 // of the used points

    bool solved() const { return fit.solved(); }
};

RobustFit robustLegendreFit(std::span<const double> y, std::span<const double> x,
                            LegendreDomain domain, std::optional<int> order, int maxOrder);

// Solves min |A c - b| for the n x k column-major matrix A (n >= k) by
// Householder reflections; A and b are overwritten. Returns false when a
// column is (numerically) dependent on the ones before it.
bool solveHouseholder(std::vector<double>& A, std::vector<double>& b, int n, int k,
                      std::vector<double>& c);

} // namespace rowshift
