#include "find/LitPixels.h"

#include <cmath>

namespace rowshift {

namespace {

// Calls visit(x, y, value) for every pixel of the columns and heights.
template <class Visit>
void forEachPixel(const Frame& frame, SampleRange columns, SampleRange rows, Visit&& visit) {
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int y = rows.from; y <= rows.to; ++y) {
            const std::span<const T> row = frame.row<T>(frame.height() - 1 - y);
            for (int x = columns.from; x <= columns.to; ++x)
                visit(x, y, double(row[std::size_t(x)]));
        }
    });
}

} // namespace

bool mostlyUnlit(const Frame& frame, SampleRange columns, SampleRange rows) {
    std::size_t lit = 0;
    forEachPixel(frame, columns, rows, [&](int, int, double value) { lit += value > 0; });
    return 2 * lit <= std::size_t(columns.size()) * std::size_t(rows.size());
}

WeightedPoints litPixels(const Frame& frame, SampleRange columns, SampleRange rows) {
    WeightedPoints points;
    forEachPixel(frame, columns, rows, [&](int x, int y, double value) {
        if (value > 0 && std::isfinite(value))
            points.add(x, y, value);
    });
    return points;
}

} // namespace rowshift
