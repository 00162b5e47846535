#include "spectrum/Drift.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Pearson's correlation of reference[x] with profile[x + lag] over the x
// where both exist.
double correlationAtLag(std::span<const double> reference, std::span<const double> profile,
                        int lag) {
    const long n = long(reference.size());
    const long from = std::max(0L, -long(lag));
    const long to = std::min(n, n - lag);
    if (to - from < 2)
        return 0;
    double meanA = 0, meanB = 0;
    for (long x = from; x < to; ++x) {
        meanA += reference[std::size_t(x)];
        meanB += profile[std::size_t(x + lag)];
    }
    meanA /= double(to - from);
    meanB /= double(to - from);
    double ab = 0, aa = 0, bb = 0;
    for (long x = from; x < to; ++x) {
        const double a = reference[std::size_t(x)] - meanA;
        const double b = profile[std::size_t(x + lag)] - meanB;
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    if (!(aa > 0 && bb > 0))
        return 0;
    return ab / std::sqrt(aa * bb);
}

} // namespace

DriftEstimate estimateDrift(std::span<const double> reference, std::span<const double> profile,
                            int maxLag) {
    const int n = int(std::min(reference.size(), profile.size()));
    maxLag = std::clamp(maxLag, 0, std::max(0, n - 2));
    std::vector<double> correlations;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
        correlations.push_back(
            correlationAtLag(reference.first(std::size_t(n)), profile.first(std::size_t(n)), lag));
    const auto best = std::max_element(correlations.begin(), correlations.end());
    const std::size_t at = std::size_t(best - correlations.begin());
    DriftEstimate estimate;
    estimate.correlation = *best;
    estimate.drift = double(int(at) - maxLag);
    if (at == 0 || at + 1 == correlations.size()) {
        estimate.atLimit = maxLag > 0;
        return estimate;
    }
    const double before = correlations[at - 1], after = correlations[at + 1];
    const double curvature = before - 2 * *best + after;
    if (curvature < 0)
        estimate.drift += std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
    return estimate;
}
