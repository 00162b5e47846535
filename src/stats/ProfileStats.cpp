#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace rowshift {

double medianOf(std::span<const double> values) {
    if (values.empty())
        return 0;
    std::vector<double> copy(values.begin(), values.end());
    const auto middle = copy.begin() + std::ptrdiff_t(copy.size() / 2);
    std::nth_element(copy.begin(), middle, copy.end());
    if (copy.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(copy.begin(), middle)) / 2;
}

double differenceNoise(std::span<const double> values) {
    if (values.size() < 2)
        return 0;
    std::vector<double> differences(values.size() - 1);
    for (std::size_t i = 0; i + 1 < values.size(); ++i)
        differences[i] = std::abs(values[i + 1] - values[i]);
    return 1.4826 * medianOf(differences) / std::sqrt(2.0);
}

double peakFwhm(std::span<const double> values, int peak, double background) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int n = int(values.size());
    if (peak < 0 || peak >= n)
        return nan;
    const double half = background + (values[std::size_t(peak)] - background) / 2;
    if (!(values[std::size_t(peak)] > half))
        return nan;
    // The crossing between i and its neighbour i + step, as a fractional index.
    auto crossing = [&](int step) {
        for (int i = peak; i + step >= 0 && i + step < n; i += step) {
            const double inside = values[std::size_t(i)];
            const double outside = values[std::size_t(i + step)];
            if (outside <= half)
                return i + step * (inside - half) / (inside - outside);
        }
        return nan;
    };
    return crossing(+1) - crossing(-1);
}

} // namespace rowshift
