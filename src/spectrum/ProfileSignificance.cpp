/*
 * Turns a profile into per-bin significance and groups significant bins into features.
 * backgroundNoise estimates the noise from bins two apart, significance divides each bin's excess
 * over the median by that noise plus a Poisson term, and featureRuns reads the result.
 */
#include "spectrum/ProfileSignificance.h"

#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

double backgroundNoise(std::span<const double> profile) {
    std::vector<double> differences;
    double smallestStep = std::numeric_limits<double>::infinity();
    // Profiles of fewer than three bins give no differences and a noise of 1.
    for (std::size_t i = 2; i < profile.size(); ++i) {
        const double d = std::abs(profile[i] - profile[i - 2]);
        if (!std::isfinite(d))
            continue;
        differences.push_back(d);
        if (d > 0)
            smallestStep = std::min(smallestStep, d);
    }
    if (!std::isfinite(smallestStep))
        return 1; // flat, or too short to tell
    // 1.4826 turns a median absolute value into a Gaussian standard deviation, and a difference of
    // two independent bins has twice one bin's variance.
    const double spread = 1.4826 * medianOf(differences) / std::sqrt(2.0);
    return std::max(spread, smallestStep);
}

std::vector<double> significance(std::span<const double> profile, double gain) {
    std::vector<double> finite;
    for (double v : profile)
        if (std::isfinite(v))
            finite.push_back(v);
    const double level = finite.empty() ? 0.0 : medianOf(finite);
    const double noise = backgroundNoise(profile);
    std::vector<double> z(profile.size(), 0.0);
    for (std::size_t i = 0; i < profile.size(); ++i) {
        const double excess = profile[i] - level;
        if (std::isfinite(excess))
            z[i] = excess / std::sqrt(noise * noise + gain * std::max(excess, 0.0));
    }
    return z;
}

std::vector<FeatureRun> featureRuns(std::span<const double> z) {
    std::vector<FeatureRun> runs;
    const int n = int(z.size());
    for (int i = 0; i < n; ++i) {
        if (z[std::size_t(i)] < SignificantFeature)
            continue;
        FeatureRun run{i, i};
        // A run starts at 5 or more but widens over any bin above 1.
        while (run.from > 0 && z[std::size_t(run.from - 1)] > 1)
            --run.from;
        while (run.to + 1 < n && z[std::size_t(run.to + 1)] > 1)
            ++run.to;
        // Runs met again after widening are the same feature.
        if (!runs.empty() && runs.back().to >= run.from)
            runs.back().to = std::max(runs.back().to, run.to);
        else
            runs.push_back(run);
        // The scan resumes after the widened, possibly merged run.
        i = run.to;
    }
    return runs;
}

} // namespace rowshift
