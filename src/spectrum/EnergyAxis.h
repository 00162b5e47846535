#pragma once

#include <span>
#include <vector>

namespace rowshift {

// The energy of each bin, for spectra plotted against energy (or energy
// loss) rather than columns: (column - zero) * dispersion, with the
// dispersion in any unit per column and of the sign the user chose.
std::vector<double> energyAxis(std::span<const double> columns, double zero, double dispersion);

// The centre of the main peak (the highest bin), in the units of `columns`:
// the centroid, above the median (the level of a spectrum that is mostly
// background), of the bins within 1.5 FWHM of the midpoint of its
// half-height crossings, taken twice, the second time about the first
// centroid. A centroid is unbiased whatever the bins' phase, also where
// finer bins share each pixel's counts evenly. NaN when the spectrum does not
// come down to half height on both sides.
double mainPeakCentre(std::span<const double> columns, std::span<const double> counts);

} // namespace rowshift
