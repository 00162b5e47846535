#include "spectrum/Drift.h"

#include "spectrum/Rebinning.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rowshift {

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

namespace {

// Long profiles are searched first at this many columns or fewer, summed in
// groups: the search over every lag costs the square of the length.
constexpr int CoarseColumns = 512;

std::vector<double> summedInGroups(std::span<const double> values, int group) {
    std::vector<double> sums(values.size() / std::size_t(group), 0.0);
    for (std::size_t i = 0; i < sums.size() * std::size_t(group); ++i)
        sums[i / std::size_t(group)] += values[i];
    return sums;
}

// The lag of the best correlation among from .. to.
struct BestLag {
    int lag = 0;
    std::vector<double> correlations; // from .. to
};

BestLag bestLag(std::span<const double> reference, std::span<const double> profile, int from,
                int to) {
    const PrefixSums a(reference), b(profile);
    BestLag best;
    for (int lag = from; lag <= to; ++lag)
        best.correlations.push_back(correlationAtLag(reference, profile, a, b, lag));
    best.lag = from + int(std::max_element(best.correlations.begin(), best.correlations.end()) -
                          best.correlations.begin());
    return best;
}

} // namespace

DriftEstimate estimateDrift(std::span<const double> reference, std::span<const double> profile,
                            int maxLag) {
    const int n = int(std::min(reference.size(), profile.size()));
    reference = reference.first(std::size_t(n));
    profile = profile.first(std::size_t(n));
    const int usable = std::max(0, n - std::max(2, (n + 1) / 2));
    const int limit = maxLag < 0 ? usable : std::min(maxLag, usable);
    int from = -limit, to = limit;
    // A long search: first over the profiles summed in groups of columns,
    // then column by column around the best group lag.
    const int group = n / CoarseColumns;
    if (group >= 2 && limit > 4 * group) {
        const std::vector<double> coarseReference = summedInGroups(reference, group);
        const std::vector<double> coarseProfile = summedInGroups(profile, group);
        const int coarseLimit = limit / group;
        const int coarse =
            bestLag(coarseReference, coarseProfile, -coarseLimit, coarseLimit).lag * group;
        from = std::max(-limit, coarse - 2 * group);
        to = std::min(limit, coarse + 2 * group);
    }
    const BestLag best = bestLag(reference, profile, from, to);
    const std::size_t at = std::size_t(best.lag - from);
    const std::vector<double>& correlations = best.correlations;
    DriftEstimate estimate;
    estimate.correlation = correlations[at];
    estimate.drift = double(best.lag);
    if (best.lag == -limit || best.lag == limit) {
        estimate.atLimit = limit > 0 && limit < usable;
        return estimate;
    }
    if (at == 0 || at + 1 == correlations.size())
        return estimate; // at the edge of the window: no neighbour to refine with
    const double before = correlations[at - 1], after = correlations[at + 1];
    const double curvature = before - 2 * correlations[at] + after;
    if (curvature < 0)
        estimate.drift += std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
    return estimate;
}

void addAligned(std::span<const double> profile, double drift, std::span<double> sum) {
    depositRow(profile, binPlacement(drift, 1, ShiftKind::Linear), 1, sum);
}

} // namespace rowshift
