#pragma once

#include <span>
#include <vector>

namespace rowshift {

// A summed profile (a frame's columns, a histogram of photons) seen as
// significance: how many of its own noise units each bin stands above the
// profile's level. Features of any height become comparable, and "nearly
// as good" can be judged against the noise the profile itself shows.

// A bin this many noise units above the level holds a feature: a Gaussian
// noise passes it once in 3.5 million bins.
constexpr double SignificantFeature = 5;
// Within this many noise units of the level a bin is taken for noise.
constexpr double NoiseBand = 2;

// The noise of the profile's background: the robust spread of the
// differences between bins two apart (neighbours can share counts when a
// profile was moved by a fraction of a bin), divided by sqrt 2; never less
// than the smallest step the profile takes (one photon of a counting
// profile, which may be mostly zeros), and 1 for a flat profile.
double backgroundNoise(std::span<const double> profile);

// Each bin's significance: (value - level) / sqrt(noise^2 + gain (value -
// level)), the level the profile's median, the noise backgroundNoise's, and
// `gain` counts per photon for the Poisson noise of the signal above the
// level (none below it).
std::vector<double> significance(std::span<const double> profile, double gain);

// A feature: the bins from..to (both included) of a run that reaches
// SignificantFeature, widened on each side while the bins stand above one
// noise unit (its wings).
struct FeatureRun {
    int from = 0;
    int to = 0;
};
std::vector<FeatureRun> featureRuns(std::span<const double> significance);

} // namespace rowshift
