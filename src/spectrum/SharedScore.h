#pragma once

#include "stats/SampleRange.h"

#include <span>
#include <vector>

namespace rowshift {

// How much two profiles share at a lag, counted so that no single feature
// can outweigh the others: each profile's significance (ProfileSignificance)
// clipped at SignificantFeature, so that every feature counts by its width
// rather than its height, and a strong feature that one profile holds and
// the other lacks cannot pull the match onto itself. Bins within NoiseBand
// noise units of the level count for nothing: they hold no feature, and
// would only add their noise to the score.
//
// The score at lag l compares the reference's bins x with the profile's
// bins x + l (nothing beyond either's ends):
//   S(l) = sum t(x) f(x + l) / sqrt(sum t(x)^2 * sum f(y)^2),
// each profile's energy over all of it, so that a lag at which part of
// either finds no partner scores less. Each clipped bin carries the noise
// of one unit, except where the clipping holds it (a feature's top, the
// noise band), so the score's own uncertainty, and that
// of the difference between two lags, follow from the profiles alone.
class SharedScore {
public:
    // Clipped significance of each profile (the same length).
    SharedScore(std::span<const double> referenceSignificance,
                std::span<const double> profileSignificance);
    // The same, every `group` bins summed into one: a coarse score for a
    // quick search over many lags (lag l here is l * group bins).
    SharedScore grouped(int group) const;

    int size() const { return int(m_f.size()); }
    // The lags at which the two overlap over at least half their bins.
    SampleRange usableLags() const;

    double score(int lag) const;
    // The standard deviation of score(a) - score(b) from the profiles' noise.
    double differenceNoise(int a, int b) const;

private:
    SharedScore() = default;

    std::vector<double> m_t, m_tNoise; // reference: clipped values, variance of each
    std::vector<double> m_f, m_fNoise; // profile
    double m_referenceEnergy = 0, m_profileEnergy = 0;
};

} // namespace rowshift
