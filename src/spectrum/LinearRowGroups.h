#pragma once

#include "spectrum/NoiseModel.h"
#include "spectrum/Rebinning.h"

#include <span>
#include <vector>

namespace rowshift {

// Rows of unsigned counts moved by exact (linear) shifts, put onto the bins
// a run of rows at a time. The overlap rebinning of a row is linear in its
// fractional shift f: pixel j puts f v / K into its first bin, v / K into
// the K - 1 after it and (1 - f) v / K into the last. Rows that land on the
// same whole bin therefore add up to three column sums, of v, f v and f^2 v
// (the last for the variance, which takes the squares of those shares), and
// these go onto the K + 1 bins of each column once for the whole run rather
// than once for every row. Rows of a smooth calibration come in runs of the
// same whole bin, so a frame is a few hundred such deposits instead of
// thousands. The counts and variances are those of putting each row onto
// the bins by itself, to rounding.
class LinearRowGroups {
public:
    // Adds a row placed so (with the oversampling `oversample`); rows
    // landing elsewhere than the rows before them put those onto the bins
    // first. A row that is the first of a pair is held, and summed with the
    // row that follows it (when that lands alike): which rows pair up
    // decides how the sums round, so the caller pairs them by their place
    // in the frame, whoever hands them over and in what bands.
    template <class T>
    void add(std::span<const T> row, BinPlacement placement, bool firstOfPair, int oversample,
             const NoiseModel& noise, std::span<double> counts, std::span<double> variance);

    // Puts the rows held onto `counts` and their Poisson and read-noise
    // variance (`noise`) onto `variance`, and empties the sums.
    void depositInto(int oversample, const NoiseModel& noise, std::span<double> counts,
                     std::span<double> variance);

    // Adds a row held for a pair to the sums by itself now, for a caller
    // whose rows are about to go (the end of a band of rows).
    void addHeld();

private:
    template <class T> void addSingleRow(const T* row, double f);
    template <class T> void addHeldRow();

    const void* m_held = nullptr; // a row given but not yet summed
    double m_heldFraction = 0;
    void (*m_addHeld)(LinearRowGroups&) = nullptr; // addHeldRow of its sample type

    long long m_whole = 0;
    int m_rows = 0;
    double m_fractions = 0, m_squaredFractions = 0;                 // of the rows held
    std::vector<double> m_sum, m_fractionSum, m_squaredFractionSum; // by column
};

} // namespace rowshift
