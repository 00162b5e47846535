#pragma once

#include <algorithm>
#include <cstddef>

namespace rowshift {

// A row placed `whole` bins to the left on a grid of K bins per column
// (BinPlacement::whole) lands as a row placed `phase` bins to the left
// would, moved back by `columns` whole columns: whole = columns K + phase,
// 0 <= phase < K. Rows of one phase, each moved back by its own columns,
// can be summed column by column before they reach the bins.
struct PhasePlacement {
    long long columns = 0;
    int phase = 0;
};

inline long long floorDivide(long long a, long long b) {
    const long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

inline PhasePlacement phasePlacement(long long whole, int oversample) {
    const long long columns = floorDivide(whole, oversample);
    return {columns, int(whole - columns * oversample)};
}

// The columns c, from 0 to `width` (the pixel moved onto column `width`
// still reaches the grid's last bins when the phase is above 0), that a row
// of `width` pixels moved back by `columns` fills: pixel c + columns of the
// row goes onto column c. Empty when from >= to.
struct ColumnRange {
    long long from = 0;
    long long to = 0; // exclusive
};

inline ColumnRange movedColumns(long long columns, std::size_t width) {
    const auto w = (long long)width;
    return {std::max(0LL, -columns), std::min(w + 1, w - columns)};
}

} // namespace rowshift
