#include "spectrum/Drift.h"

#include "spectrum/Rebinning.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Running sums of a profile and of its squares, so that the mean and
// spread of any run of columns cost two subtractions.
struct PrefixSums {
    std::vector<double> sum{0.0}, squares{0.0};
    explicit PrefixSums(std::span<const double> values) {
        for (double v : values) {
            sum.push_back(sum.back() + v);
            squares.push_back(squares.back() + v * v);
        }
    }
};

// Pearson's correlation of reference[x] with profile[x + lag] over the x
// where both exist.
double correlationAtLag(std::span<const double> reference, std::span<const double> profile,
                        const PrefixSums& a, const PrefixSums& b, long lag) {
    const long n = long(reference.size());
    const long from = std::max(0L, -lag);
    const long to = std::min(n, n - lag);
    const double count = double(to - from);
    if (count < 2)
        return 0;
    const auto ua = std::size_t(from), va = std::size_t(to);
    const auto ub = std::size_t(from + lag), vb = std::size_t(to + lag);
    const double sumA = a.sum[va] - a.sum[ua], sumB = b.sum[vb] - b.sum[ub];
    double ab = 0;
    const double* x = reference.data() + from;
    const double* y = profile.data() + from + lag;
    for (long i = 0; i < to - from; ++i)
        ab += x[i] * y[i];
    const double covariance = ab - sumA * sumB / count;
    const double varA = (a.squares[va] - a.squares[ua]) - sumA * sumA / count;
    const double varB = (b.squares[vb] - b.squares[ub]) - sumB * sumB / count;
    // Rounding leaves a flat run a tiny variance of either sign.
    const double floorA = 1e-12 * (a.squares[va] - a.squares[ua]);
    const double floorB = 1e-12 * (b.squares[vb] - b.squares[ub]);
    if (!(varA > floorA && varB > floorB))
        return 0;
    return std::clamp(covariance / std::sqrt(varA * varB), -1.0, 1.0);
}

} // namespace

DriftEstimate estimateDrift(std::span<const double> reference, std::span<const double> profile,
                            int maxLag) {
    const int n = int(std::min(reference.size(), profile.size()));
    reference = reference.first(std::size_t(n));
    profile = profile.first(std::size_t(n));
    const int usable = std::max(0, n - std::max(2, (n + 1) / 2));
    const int limit = maxLag < 0 ? usable : std::min(maxLag, usable);
    const PrefixSums a(reference), b(profile);
    std::vector<double> correlations;
    correlations.reserve(std::size_t(2 * limit + 1));
    for (int lag = -limit; lag <= limit; ++lag)
        correlations.push_back(correlationAtLag(reference, profile, a, b, lag));
    const auto best = std::max_element(correlations.begin(), correlations.end());
    const std::size_t at = std::size_t(best - correlations.begin());
    DriftEstimate estimate;
    estimate.correlation = *best;
    estimate.drift = double(int(at) - limit);
    if (at == 0 || at + 1 == correlations.size()) {
        estimate.atLimit = limit > 0 && limit < usable;
        return estimate;
    }
    const double before = correlations[at - 1], after = correlations[at + 1];
    const double curvature = before - 2 * *best + after;
    if (curvature < 0)
        estimate.drift += std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
    return estimate;
}

void addAligned(std::span<const double> profile, double drift, std::span<double> sum) {
    depositRow(profile, binPlacement(drift, 1, ShiftKind::Linear), 1, sum);
}
