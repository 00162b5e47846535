#pragma once

#include "imageops/FrameShift.h"

#include <span>

namespace rowshift {

// Putting rows whose shift changes along them (a field calibration) onto
// the grid of K bins per column, keeping their counts. The bins are those
// of Rebinning.h: bin b covers columns [b / K, (b + 1) / K) with the edges
// of pixel j at j and j + 1. `edges` holds the shift at the bins' edges
// (bins + 1 of them, as ShiftGrid::edgeShifts gives them), any drift
// already added: the edge at b / K comes from b / K + edges[b] in the row.
//
// - Linear: bin b takes every pixel by the share of it inside its source
//   interval [b / K + edges[b], (b + 1) / K + edges[b + 1]): the overlap
//   rebinning of a constant shift, generalised.
// - Whole: every pixel moves by the whole number of bins nearest to the
//   shift where it lands (its centre's place among the bins' source
//   intervals), and puts 1 / K of its counts into each of K bins, as a
//   constant whole shift does.
//
// Samples that are not numbers add nothing; counts that fall off either end
// are lost, as pixels shifted out of a frame are.
// Empty spans are skipped.
struct RemappedRowSums {
    std::span<double> counts;
    std::span<double> coverage; // the share of each bin covered by real pixels
    // Where given (not empty), `variance` takes every pixel's
    // `pixelVariance` times the square of the share of its counts in each
    // bin.
    std::span<const double> pixelVariance;
    std::span<double> variance;
};

template <class T>
void depositRemappedRow(std::span<const T> row, std::span<const double> edges, int oversample,
                        ShiftKind kind, const RemappedRowSums& sums);

} // namespace rowshift
