#pragma once

#include <span>

// The main peak of a profile and its full width at half maximum.
struct PeakWidth {
    double position = 0; // in samples, the highest sample's index
    double fwhm = 0;     // in samples; NaN when the peak has no half-height crossing on a side
    double baseline = 0; // the median of the profile, the level the height is measured from
};

// Half maximum is halfway between the median of the profile and its highest
// sample; the crossings on either side are interpolated linearly between
// the samples that straddle it.
PeakWidth mainPeakWidth(std::span<const double> profile);
