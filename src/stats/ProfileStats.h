#pragma once

#include <cstdint>
#include <span>

namespace rowshift {

// Robust statistics of a profile (a row, a band of rows summed, a column
// sum), where a narrow feature occupies a few samples and the rest is
// background.

// The median of the values (the mean of the two middle ones for an even
// count); 0 for none.
double medianOf(std::span<const double> values);

// The same, reordering the values in place instead of copying them: for
// the many small medians of a pixel's neighbours.
double medianInPlace(std::span<double> values);

// The median of values given as a histogram of whole numbers: counts[v]
// values equal to v. The same number medianOf gives for the values listed
// one by one; 0 for none.
double medianOfHistogram(std::span<const std::uint32_t> counts);

// The noise of the samples about a background that may slope or curve
// gently: 1.4826 times the median absolute difference between neighbours,
// divided by sqrt 2. A narrow feature moves few differences, so it hardly
// counts.
double differenceNoise(std::span<const double> values);

// The full width at half maximum of the peak at index `peak`: the level half
// way between `background` and the peak's value, and the first crossings of
// it on either side, interpolated linearly between samples. NaN when the
// profile does not come down to that level on a side.
double peakFwhm(std::span<const double> values, int peak, double background);

} // namespace rowshift
