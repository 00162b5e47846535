#pragma once

#include "spectrum/NoiseModel.h"
#include "spectrum/PhasePlacement.h"
#include "spectrum/Rebinning.h"

#include <span>
#include <vector>

namespace rowshift {

// Rows of unsigned counts moved by exact (linear) shifts, summed by where
// they land before they reach the bins. The overlap rebinning of a row is
// linear in its fractional shift f: pixel j puts f v / K into its first bin,
// v / K into the K - 1 after it and (1 - f) v / K into the last. A row
// whose placement is whole = a K + r bins (0 <= r < K) puts pixel j where a
// row placed r bins puts pixel j - a: moved back by a whole columns, every
// row of the same phase r lands alike. So the rows of a frame add up, each
// moved by its own a columns, to three column sums per phase, of v, f v and
// f^2 v (the last for the variance, which takes the squares of those
// shares), and these go onto the K + 1 bins of each column once a frame, K
// deposits instead of one per row. A frame then costs its rows' additions
// into sums that stay in the processor's cache. The counts and variances
// are those of putting each row onto the bins by itself, to rounding.
class LinearRowGroups {
public:
    // Adds a row of `width` samples placed so (with the oversampling
    // `oversample`). A row that is the first of a pair is held, and summed
    // with the row that follows it when that has the same phase: which rows
    // pair up decides how the sums round, so the caller pairs them by their
    // place in the frame, whoever hands them over and in what bands. The
    // samples are read later, so they must stay until addHeld or
    // depositInto.
    template <class T>
    void add(std::span<const T> row, BinPlacement placement, bool firstOfPair, int oversample);

    // Puts the rows added onto `counts` and their Poisson and read-noise
    // variance (`noise`) onto `variance`, and empties the sums.
    void depositInto(int oversample, const NoiseModel& noise, std::span<double> counts,
                     std::span<double> variance);

    // Adds the rows held (the first of a pair, and those waiting to be
    // summed a stretch of columns at a time) to the sums now, for a caller
    // whose rows are about to go (the end of a band of rows).
    void addHeld();

private:
    // The rows of one phase, by the column they were moved onto (0 to
    // width: the pixel moved onto column `width` still reaches the grid's
    // last bins when r > 0).
    struct Phase {
        std::vector<double> sum, fractionSum, squaredFractionSum;
        // The rows, their fractions and squared fractions covering each
        // column, as steps (+ at the first column, - after the last) whose
        // running sums the read noise takes.
        std::vector<double> rowSteps, fractionSteps, squaredFractionSteps;
        bool empty = true;
    };
    // A row moved back by `columns` whole columns.
    struct Placed {
        const void* samples = nullptr;
        long long columns = 0;
        double fraction = 0;
    };
    // The columns from .. to of one row, or of two rows summed together
    // (second set), that go onto one phase's sums.
    struct Stretch {
        std::size_t phase = 0;
        Placed first, second;
        bool pair = false;
        long long from = 0, to = 0;
    };
    std::size_t phaseFor(long long whole, int oversample, std::size_t width, long long& columns);
    void addSingle(std::size_t phase, const Placed& row);
    void addPair(std::size_t phase, const Placed& first, const Placed& second);
    void addSteps(Phase& phase, const Placed& row, ColumnRange range);
    template <class T> void addStretches();
    void addStretchesNow();
    void depositPhase(Phase& phase, int r, int oversample, const NoiseModel& noise,
                      std::span<double> counts, std::span<double> variance);

    std::size_t m_width = 0; // of the rows
    std::vector<Phase> m_phases;

    // A row given as the first of a pair but not yet summed.
    Placed m_held;
    std::size_t m_heldPhase = 0;
    bool m_holding = false;

    // Rows are summed some rows at a time, a band of columns at a time,
    // so that the sums they add to stay in the processor's nearest cache
    // through all of them. Each column takes its rows in the order they
    // came, so the sums round as they would row by row.
    std::vector<Stretch> m_stretches;
    std::size_t m_sampleSize = 0;                       // of the rows held and of the stretches
    void (*m_addStretches)(LinearRowGroups&) = nullptr; // addStretches of their sample type
};

} // namespace rowshift
