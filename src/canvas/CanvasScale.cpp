/*
 * Turns continuous pixel-space positions into whole pixel indices and tests them against the
 * drawing area.
 */
#include "canvas/CanvasScale.h"

#include <cmath>
#include <limits>

namespace rowshift {

long long CanvasScale::pixelIndex(double u) {
    // NaN maps to the smallest int, far off the canvas, so every caller rejects it.
    if (std::isnan(u))
        return std::numeric_limits<int>::min();
    if (u == Size)
        return Size - 1;          // the far edge belongs to the last pixel
    constexpr double limit = 1e9; // far beyond any canvas; keeps the cast defined
    if (u < -limit)
        return -static_cast<long long>(limit);
    if (u > limit)
        return static_cast<long long>(limit);
    // floor rather than truncation: u = -0.5 gives -1, off the canvas, not column 0.
    return static_cast<long long>(std::floor(u));
}

static std::optional<int> onCanvas(long long p) {
    if (p < 0 || p >= CanvasScale::Size)
        return std::nullopt;
    return static_cast<int>(p);
}

std::optional<int> CanvasScale::column(double x) const {
    return onCanvas(pixelIndex(toPixelSpaceX(x)));
}

std::optional<int> CanvasScale::row(double y) const {
    return onCanvas(pixelIndex(toPixelSpaceY(y)));
}

double CanvasScale::pixelsPerUnitX() const {
    // The absolute value keeps the size positive under a flipped scale with x2 below x1.
    return std::abs(Size / (x2 - x1));
}

} // namespace rowshift
