/*
 * Reads the pixels of a range of columns and heights while skipping masked pixels. It either
 * checks whether at most half of them are lit, or collects the positive, finite ones as weighted
 * points. forEachPixel dispatches on the sample type and turns the bottom-up height y into the
 * top-down frame row r = height-1-y. That row indexes both the frame and the mask.
 */
#include "find/LitPixels.h"

#include <cmath>

namespace rowshift {

namespace {

// Calls visit(x, y, value) for every good pixel of the columns and heights.
template <class Visit>
void forEachPixel(const Frame& frame, SampleRange columns, SampleRange rows, const PixelMask& mask,
                  Visit&& visit) {
    // Checked once, so an empty mask skips the per-pixel lookup.
    const bool masked = mask.any();
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int y = rows.from; y <= rows.to; ++y) {
            const int r = frame.height() - 1 - y;
            const std::span<const T> row = frame.row<T>(r);
            for (int x = columns.from; x <= columns.to; ++x)
                if (!masked || !mask.masked(x, r))
                    visit(x, y, double(row[std::size_t(x)]));
        }
    });
}

} // namespace

bool mostlyUnlit(const Frame& frame, SampleRange columns, SampleRange rows, const PixelMask& mask) {
    std::size_t lit = 0, good = 0;
    forEachPixel(frame, columns, rows, mask, [&](int, int, double value) {
        // NaN compares false here, so it counts as unlit. Example: 5 lit out of 10 good pixels
        // gives true.
        lit += value > 0;
        ++good;
    });
    return 2 * lit <= good;
}

WeightedPoints litPixels(const Frame& frame, SampleRange columns, SampleRange rows,
                         const PixelMask& mask) {
    WeightedPoints points;
    forEachPixel(frame, columns, rows, mask, [&](int x, int y, double value) {
        // A positive but infinite value would make an unbounded weight, so it is left out.
        if (value > 0 && std::isfinite(value))
            points.add(x, y, value);
    });
    return points;
}

} // namespace rowshift
