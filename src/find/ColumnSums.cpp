#include "find/ColumnSums.h"

#include "imageops/RowRemap.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace rowshift {

namespace {

// A sample as it counts in a sum: a float32 frame may mark bad or vacated
// pixels with NaN (apply's fill for float frames) or hold infinities, and
// one of them would spoil the whole column; they count as 0.
template <class T> double counted(T sample) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(sample) ? double(sample) : 0.0;
    else
        return double(sample);
}

} // namespace

std::vector<double> columnSums(const Frame& frame, int firstRow, int rowCount) {
    std::vector<double> sums(std::size_t(frame.width()), 0.0);
    bandProfile(frame, firstRow, rowCount, 0, sums);
    return sums;
}

std::vector<double> correctedColumnSums(const Frame& frame, int firstRow, int rowCount,
                                        std::span<const double> shiftsByRow, ShiftKind kind) {
    std::vector<double> sums(std::size_t(frame.width()), 0.0);
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        std::vector<T> shifted(std::size_t(frame.width()));
        for (int r = firstRow; r < firstRow + rowCount; ++r) {
            shiftRow<T>(frame.row<T>(r), shifted, shiftsByRow[std::size_t(r)],
                        ShiftOptions{kind, 0});
            for (std::size_t j = 0; j < sums.size(); ++j)
                sums[j] += counted(shifted[j]);
        }
    });
    return sums;
}

std::vector<double> correctedColumnSums(const Frame& frame, int firstRow, int rowCount,
                                        const ShiftGrid& grid, ShiftKind kind) {
    if (!grid.variesAlongRows())
        return correctedColumnSums(frame, firstRow, rowCount, grid.rowShifts(), kind);
    std::vector<double> sums(std::size_t(frame.width()), 0.0);
    RowRemapper remapper(grid, ShiftOptions{kind, 0});
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        std::vector<T> shifted(std::size_t(frame.width()));
        for (int r = firstRow; r < firstRow + rowCount; ++r) {
            remapper.remap<T>(r, frame.row<T>(r), shifted);
            for (std::size_t j = 0; j < sums.size(); ++j)
                sums[j] += counted(shifted[j]);
        }
    });
    return sums;
}

void bandProfile(const Frame& frame, int firstRow, int rowCount, int firstColumn,
                 std::span<double> out) {
    std::fill(out.begin(), out.end(), 0.0);
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int r = firstRow; r < firstRow + rowCount; ++r) {
            const T* row = frame.row<T>(r).data() + firstColumn;
            for (std::size_t j = 0; j < out.size(); ++j)
                out[j] += counted(row[j]);
        }
    });
}

double fwhmNear(std::span<const double> sums, double expected, int reach, bool bright,
                double background) {
    const int n = int(sums.size());
    // A wild extrapolation may put the straightened column anywhere; it is
    // clamped before it becomes an index (and one that is not a number at
    // all looks in the middle).
    const double centre = std::isfinite(expected)
                              ? std::clamp(expected, -1.0 - reach, double(n + reach))
                              : double(n) / 2;
    const int from = std::clamp(int(std::floor(centre)) - reach, 0, n - 1);
    const int to = std::clamp(int(std::ceil(centre)) + reach, 0, n - 1);
    std::vector<double> adjusted(sums.size());
    for (std::size_t j = 0; j < sums.size(); ++j)
        adjusted[j] = bright ? sums[j] : -sums[j];
    int peak = from;
    for (int j = from; j <= to; ++j)
        if (adjusted[std::size_t(j)] > adjusted[std::size_t(peak)])
            peak = j;
    return peakFwhm(adjusted, peak, bright ? background : -background);
}

} // namespace rowshift
