/*
 * Finds the strongest peak and the strongest dip of a column sum within a column range, each
 * measured in noise sigmas from the median of those columns. It then takes one of the two by the
 * requested polarity.
 */
#include "find/FeatureLocator.h"

#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

namespace {

struct Candidate {
    int column = 0;
    double prominence = 0;
};

// Scans every column, with sign +1 for peaks and -1 for dips. Prominence starts at minus infinity,
// so the first column always becomes the candidate. Only a strictly higher height replaces it, so
// the leftmost column wins ties.
Candidate strongest(std::span<const double> sums, int firstColumn, double background, double noise,
                    double sign) {
    Candidate best{firstColumn, -std::numeric_limits<double>::infinity()};
    for (std::size_t j = 0; j < sums.size(); ++j) {
        const double height = sign * (sums[j] - background) / noise;
        if (height > best.prominence)
            best = {firstColumn + int(j), height};
    }
    return best;
}

} // namespace

LocatedFeature locateFeature(std::span<const double> columnSum, SampleRange columns,
                             FeaturePolarity polarity) {
    // Column indices in `columns` are absolute, while `firstColumn` maps them back from the
    // subspan.
    const auto sums = columnSum.subspan(std::size_t(columns.from), std::size_t(columns.size()));
    const double background = medianOf(sums);
    // A frame without noise (synthetic, or rendered) still has a scale: the
    // floor keeps the division finite and any real feature prominent.
    const double noise = std::max(differenceNoise(sums), 1e-9 * (std::abs(background) + 1));
    const Candidate bright = strongest(sums, columns.from, background, noise, +1);
    const Candidate dark = strongest(sums, columns.from, background, noise, -1);
    // Under Auto, equal prominences take the bright feature; Dark always takes the dip.
    const bool takeBright =
        polarity == FeaturePolarity::Bright ||
        (polarity == FeaturePolarity::Auto && bright.prominence >= dark.prominence);
    const Candidate& taken = takeBright ? bright : dark;
    const Candidate& other = takeBright ? dark : bright;
    return {takeBright, taken.column, taken.prominence, other.prominence};
}

} // namespace rowshift
