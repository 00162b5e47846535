#include "spectrum/EnergyAxis.h"

#include "find/ProfileStats.h"

#include <algorithm>
#include <limits>

std::vector<double> energyAxis(std::span<const double> columns, double zero, double dispersion) {
    std::vector<double> energy;
    energy.reserve(columns.size());
    for (double column : columns)
        energy.push_back((column - zero) * dispersion);
    return energy;
}

double mainPeakCentre(std::span<const double> columns, std::span<const double> counts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = std::min(columns.size(), counts.size());
    if (n < 3)
        return nan;
    const std::size_t peak =
        std::size_t(std::max_element(counts.begin(), counts.begin() + long(n)) - counts.begin());
    const double half = 0.5 * (counts[peak] + medianOf(counts.first(n)));
    if (!(counts[peak] > half))
        return nan;
    // Walks from the peak until a bin lies at or below half height, and
    // interpolates the crossing between that bin and the one before it.
    auto crossing = [&](int step) -> double {
        for (long i = long(peak) + step; i >= 0 && i < long(n); i += step) {
            const std::size_t below = std::size_t(i), above = std::size_t(i - step);
            if (counts[below] <= half) {
                const double t = (counts[above] - half) / (counts[above] - counts[below]);
                return columns[above] + t * (columns[below] - columns[above]);
            }
        }
        return nan;
    };
    return 0.5 * (crossing(-1) + crossing(+1));
}
