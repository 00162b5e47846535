#pragma once

#include "model/ShiftGrid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rowshift {

// The shifts of a field along one pixel row, fast. Summing the tables of
// the Legendre polynomials at every bin in double precision, as ShiftGrid
// does, costs more than moving the pixels; here the row's polynomial is
// re-expanded in powers of the column around the middle of each stretch of
// bins and summed there in single precision, less a whole number of
// pixels (the stretch's base) so that what is left stays below a few
// pixels. That is within a few 1e-7 px of the exact sum for any stretch
// whose shift moves by less than MaxStretchChange pixels; a steeper row is
// left to the exact sums.
class FieldRowShifts {
public:
    explicit FieldRowShifts(const ShiftGrid& grid);

    // A row is taken in stretches of LongestStretch bins, each halved
    // down to ShortestStretch until its shift moves by MaxStretchChange
    // pixels at most: the rounding error of the sums grows with that move.
    static constexpr int LongestStretch = 512;
    static constexpr int ShortestStretch = 16;
    static constexpr double MaxStretchChange = 4;
    // For whole-pixel rounding: how near a whole number a summed position
    // must come to be summed again exactly.
    static constexpr float ExactMargin = 1e-4f;

    enum class Outcome {
        Varying,  // stretch() gives the row's shifts
        Constant, // the row's shift is one number, `constant`
        Unsuited, // a shift no number, or too large
    };
    struct Row {
        Outcome outcome = Outcome::Unsuited;
        double constant = 0;
    };
    // Takes pixel row r: what follows is about it.
    Row startRow(int pixelRow);

    // The bins from..to of the row (inclusive, at most LongestStretch + 1
    // of them), at their edges or their centres: positions[i] = shift +
    // bias - base at bin from + i. Returns the base, or nothing where the
    // shift moves by more than MaxStretchChange. With `exactNearSteps`, a position that comes
    // within ExactMargin of a whole number is summed again exactly as ShiftGrid sums it, so that
    // its whole part is always the exact sum's.
    std::optional<std::int32_t> stretch(bool centres, double bias, int from, int to,
                                        float* positions, bool exactNearSteps) const;

    // Whole-pixel rounding found by its steps rather than bin by bin: the
    // whole parts of shift + 0.5 at the centres from..to (inclusive), as
    // runs of equal whole parts in order (each its first centre and its
    // whole part), the same as the exact sums' everywhere. Nothing where the
    // shift is not monotone over those centres, is held within them, or
    // bends so that a step lies more than MaxStepWalk centres from where
    // the line through the middle puts it.
    static constexpr int MaxStepWalk = 64;
    struct WholeRun {
        int first;
        std::int32_t whole;
    };
    std::optional<std::span<const WholeRun>> wholeRuns(int from, int to);

private:
    using Coefficients = std::array<double, LegendreSurface::MaxOrder + 1>;

    // The row's polynomial re-expanded around column x: c[m] multiplies
    // (column - x)^m.
    void expandAround(double x, Coefficients& c) const;

    const ShiftGrid& m_grid;
    int m_terms = 1;
    // P_j(u) in powers of u: m_legendrePowers[j][m].
    std::array<Coefficients, LegendreSurface::MaxOrder + 1> m_legendrePowers{};
    // The row taken: its Legendre coefficients and its powers of u.
    Coefficients m_along{}, m_powers{};
    std::vector<WholeRun> m_runs;
};

} // namespace rowshift
