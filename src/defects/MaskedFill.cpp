#include "defects/MaskedFill.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace rowshift {

namespace {

// A masked pixel, and the nearest good pixel rows above and below it in its
// column (-1 where there is none).
struct MaskedPixel {
    int x = 0;
    int row = 0;
    int above = -1;
    int below = -1;
};

// Every masked pixel in row order, with the good rows around it along its
// column: one pass down the frame for the rows above, one up for those
// below.
std::vector<MaskedPixel> maskedPixels(const PixelMask& mask) {
    std::vector<MaskedPixel> pixels;
    std::vector<int> lastGood(std::size_t(mask.width()), -1);
    for (int r = 0; r < mask.height(); ++r) {
        const std::span<const std::uint8_t> reasons = mask.row(r);
        for (int x = 0; x < mask.width(); ++x) {
            if (reasons[std::size_t(x)] == 0)
                lastGood[std::size_t(x)] = r;
            else
                pixels.push_back({x, r, lastGood[std::size_t(x)], -1});
        }
    }
    std::fill(lastGood.begin(), lastGood.end(), -1);
    auto pixel = pixels.rbegin();
    for (int r = mask.height() - 1; r >= 0 && pixel != pixels.rend(); --r) {
        const std::span<const std::uint8_t> reasons = mask.row(r);
        for (; pixel != pixels.rend() && pixel->row == r; ++pixel)
            pixel->below = lastGood[std::size_t(pixel->x)];
        for (int x = 0; x < mask.width(); ++x)
            if (reasons[std::size_t(x)] == 0)
                lastGood[std::size_t(x)] = r;
    }
    return pixels;
}

// The nearest good pixels left and right of x in a row of reasons.
std::pair<int, int> goodAcross(std::span<const std::uint8_t> reasons, int x) {
    int left = x - 1, right = x + 1;
    while (left >= 0 && reasons[std::size_t(left)] != 0)
        --left;
    while (right < int(reasons.size()) && reasons[std::size_t(right)] != 0)
        ++right;
    return {left, right == int(reasons.size()) ? -1 : right};
}

// Linear interpolation between two good samples at positions a < b, at p;
// one of them alone when the other is missing (-1).
double between(int a, double va, int b, double vb, int p) {
    if (a < 0)
        return vb;
    if (b < 0)
        return va;
    return va + (vb - va) * double(p - a) / double(b - a);
}

template <class T> T stored(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(value);
    } else {
        constexpr double low = double(std::numeric_limits<T>::lowest());
        constexpr double high = double(std::numeric_limits<T>::max());
        return std::isfinite(value) ? T(std::clamp(std::round(value), low, high)) : T(0);
    }
}

template <class T> void fill(FrameRef frame, const PixelMask& mask, Frame& out) {
    for (const MaskedPixel& p : maskedPixels(mask)) {
        const auto sample = [&](int x, int r) { return double(frame.row<T>(r)[std::size_t(x)]); };
        const bool alongKnown = p.above >= 0 || p.below >= 0;
        const int along = p.above >= 0 && p.below >= 0 ? p.below - p.above
                          : alongKnown ? 2 * std::abs(p.row - std::max(p.above, p.below))
                                       : std::numeric_limits<int>::max();
        const auto [left, right] = goodAcross(mask.row(p.row), p.x);
        const bool acrossKnown = left >= 0 || right >= 0;
        const int across = left >= 0 && right >= 0 ? right - left
                           : acrossKnown           ? 2 * std::abs(p.x - std::max(left, right))
                                                   : std::numeric_limits<int>::max();
        double value = 0;
        if (alongKnown && along <= across)
            value = between(p.above, p.above >= 0 ? sample(p.x, p.above) : 0, p.below,
                            p.below >= 0 ? sample(p.x, p.below) : 0, p.row);
        else if (acrossKnown)
            value = between(left, left >= 0 ? sample(left, p.row) : 0, right,
                            right >= 0 ? sample(right, p.row) : 0, p.x);
        out.row<T>(p.row)[std::size_t(p.x)] = stored<T>(value);
    }
}

} // namespace

Frame filledFrame(FrameRef frame, const PixelMask& mask) {
    Frame out(frame.width(), frame.height(), frame.type());
    if (!out.isEmpty())
        std::memcpy(out.bytes().data(), frame.bytes().data(), out.bytes().size());
    visitSampleType(frame.type(), [&](auto zero) { fill<decltype(zero)>(frame, mask, out); });
    return out;
}

} // namespace rowshift
