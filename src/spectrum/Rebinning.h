#pragma once

#include "imageops/FrameShift.h"

#include <span>

namespace rowshift {

// Putting shifted rows onto a grid K times finer than the columns, keeping
// their counts. Positions are in columns with the edges of pixel j at j and
// j + 1; the grid's bin b covers [b / K, (b + 1) / K), so a row `width`
// pixels wide has width * K bins, and bin b's centre is column
// (b + 0.5) / K - 0.5 in the usual convention (pixel j centred on j).

// Adds value to bin b when the grid has it; bins off either end are lost.
inline void addToBin(std::span<double> bins, long long b, double value) {
    if (b >= 0 && b < (long long)bins.size())
        bins[std::size_t(b)] += value;
}

// Where the pixels of a row land once it moves left by a shift: the left
// edge of pixel j lands at bin K j - whole - fraction, in bin units.
struct BinPlacement {
    long long whole = 0;
    double fraction = 0; // in [0, 1); 0 for ShiftKind::Whole
};

// The placement of a leftward shift. ShiftKind::Whole moves by whole bins
// (floor(K shift + 0.5) of them: with K = 1 the whole pixels of `apply`),
// so every pixel's counts are split evenly over K bins; ShiftKind::Linear
// moves by the shift exactly and shares each pixel's counts among the bins
// by overlap, the flux-conserving rebinning. A shift that is not finite, or
// far beyond any row, places everything off the grid.
BinPlacement binPlacement(double shift, int oversample, ShiftKind kind);

// Adds the counts of `row` placed so onto `counts` (width * K bins, width
// = row.size()). Samples that are not numbers (float frames use NaN for
// masked pixels) add nothing. Counts that fall off either end are lost, as
// pixels shifted out of a frame are.
template <class T>
void depositRow(std::span<const T> row, BinPlacement placement, int oversample,
                std::span<double> counts);

// Adds to `coverage` the fraction of each bin covered by the placed row's
// real pixels, pixels that hold no number excepted; a bin wholly covered
// gains 1. Fill never counts: bins the shift vacated gain nothing.
template <class T>
void depositRowCoverage(std::span<const T> row, BinPlacement placement, int oversample,
                        std::span<double> coverage);

// Adds to `variance` the variance of the counts each bin takes from the
// placed row, given the variance of every pixel (`pixelVariance`): a pixel
// that puts the fraction w of its counts into a bin puts w^2 of its
// variance there. NaN variances (masked pixels) add nothing.
void depositRowVariance(std::span<const double> pixelVariance, BinPlacement placement,
                        int oversample, std::span<double> variance);

// The same for a row of `width` pixels that all hold numbers, in constant
// time: the fully covered bins go into `steps` (bins + 1 entries) as +1 at
// the first and -1 after the last, and coverageFromSteps() adds their running
// sum to the coverage once, after any number of rows.
void depositSpanCoverage(int width, BinPlacement placement, int oversample,
                         std::span<double> coverage, std::span<double> steps);
void coverageFromSteps(std::span<double> steps, std::span<double> coverage);

} // namespace rowshift
