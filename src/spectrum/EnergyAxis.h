#pragma once

#include <span>
#include <vector>

// The energy of each bin, for spectra plotted against energy (or energy
// loss) rather than columns: (column - zero) * dispersion, with the
// dispersion in any unit per column and of the sign the user chose.
std::vector<double> energyAxis(std::span<const double> columns, double zero, double dispersion);

// The centre of the main peak (the highest bin), in the units of `columns`:
// the midpoint of the two crossings of half its height above the median
// (the level of a spectrum that is mostly background), each interpolated
// linearly between bins. For a symmetric peak that is its centre to a small
// fraction of a bin, whatever the bins' phase. NaN when the spectrum does not
// come down to half height on both sides.
double mainPeakCentre(std::span<const double> columns, std::span<const double> counts);
