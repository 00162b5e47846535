#pragma once

#include "find/CurvatureFinder.h"

#include <span>

namespace rowshift {

// Where the feature stands in the column sum, and which way.

// A feature must stand this many noise sigmas out of the column sum's
// background to be taken for one. The highest of a few thousand columns of
// pure noise stands about 4 sigmas out; 8 leaves a wide margin.
constexpr double MinimumProminence = 8;

struct LocatedFeature {
    bool bright = true;
    int column = 0;             // the peak (or dip) of the column sum
    double prominence = 0;      // of the polarity taken, in noise sigmas
    double otherProminence = 0; // of the other polarity
};

// The strongest peak of columnSum inside `columns`, its height above the
// median of those columns measured in the noise of the sums (see
// differenceNoise). Auto takes the polarity that stands out more.
LocatedFeature locateFeature(std::span<const double> columnSum, SampleRange columns,
                             FeaturePolarity polarity);

} // namespace rowshift
