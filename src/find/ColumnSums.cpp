#include "find/ColumnSums.h"

#include <algorithm>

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
                sums[j] += double(shifted[j]);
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
                out[j] += double(row[j]);
        }
    });
}
