/*
 * Robust statistics of sampled profiles. Medians are found by partial sorting, and the median of a
 * histogram by walking its running counts. The noise estimate comes from the median of neighbour
 * differences, and the peak width comes from linearly interpolated half-level crossings.
 */
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace rowshift {

double medianOf(std::span<const double> values) {
    std::vector<double> copy(values.begin(), values.end());
    return medianInPlace(copy);
}

double medianInPlace(std::span<double> values) {
    if (values.empty())
        return 0;
    // For an even count, nth_element leaves only values that are not larger than *middle before
    // it, so their maximum is the other middle value. For example, {4,1,3,2} gives 3 at the middle
    // and 2 as the largest before it, so the median is 2.5.
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

double medianOfHistogram(std::span<const std::uint32_t> counts) {
    std::uint64_t total = 0;
    for (const std::uint32_t n : counts)
        total += n;
    if (total == 0)
        return 0;
    // The value of the k-th smallest (from 0).
    const auto valueAt = [&](std::uint64_t k) {
        std::uint64_t below = 0;
        for (std::size_t v = 0; v < counts.size(); ++v) {
            below += counts[v];
            if (below > k)
                return double(v);
        }
        return double(counts.size() - 1);
    };
    // For counts {1,2,1}, the total is 4, and valueAt(2) and valueAt(1) are both 1, so the median
    // is 1.
    const double middle = valueAt(total / 2);
    if (total % 2 == 1)
        return middle;
    return (middle + valueAt(total / 2 - 1)) / 2;
}

double differenceNoise(std::span<const double> values) {
    if (values.size() < 2)
        return 0;
    std::vector<double> differences(values.size() - 1);
    for (std::size_t i = 0; i + 1 < values.size(); ++i)
        differences[i] = std::abs(values[i + 1] - values[i]);
    // 1.4826 turns a median absolute deviation into a Gaussian standard deviation. The difference
    // of two independent samples has sqrt 2 times the single-sample spread, so the result is
    // divided by sqrt 2.
    return 1.4826 * medianOf(differences) / std::sqrt(2.0);
}

double peakFwhm(std::span<const double> values, int peak, double background) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int n = int(values.size());
    if (peak < 0 || peak >= n)
        return nan;
    const double half = background + (values[std::size_t(peak)] - background) / 2;
    // This also returns NaN when the peak is not above the background, or when its value is NaN.
    if (!(values[std::size_t(peak)] > half))
        return nan;
    // The crossing between i and its neighbour i + step, as a fractional index.
    auto crossing = [&](int step) {
        for (int i = peak; i + step >= 0 && i + step < n; i += step) {
            const double inside = values[std::size_t(i)];
            const double outside = values[std::size_t(i + step)];
            // For example, stepping +1 from i = 5 with inside 10, outside 4 and half 6 gives 5 +
            // 4/6 ≈ 5.667. With step -1, the fraction is subtracted instead.
            if (outside <= half)
                return i + step * (inside - half) / (inside - outside);
        }
        return nan;
    };
    // A NaN crossing on either side makes the width NaN.
    return crossing(+1) - crossing(-1);
}

} // namespace rowshift
