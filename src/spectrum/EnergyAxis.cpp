#include "spectrum/EnergyAxis.h"

#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

std::vector<double> energyAxis(std::span<const double> columns, double zero, double dispersion) {
    std::vector<double> energy;
    energy.reserve(columns.size());
    for (double column : columns)
        energy.push_back((column - zero) * dispersion);
    return energy;
}

namespace {

// The crossings of half the peak's height above the background on either
// side of bin `peak`, interpolated linearly; NaN where the spectrum does
// not come down to it.
struct HalfHeight {
    double left, right;
};

HalfHeight halfHeight(std::span<const double> columns, std::span<const double> counts,
                      std::size_t peak, double background) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double half = 0.5 * (counts[peak] + background);
    auto crossing = [&](long step) -> double {
        for (long i = long(peak) + step; i >= 0 && i < long(counts.size()); i += step) {
            const std::size_t below = std::size_t(i), above = std::size_t(i - step);
            if (counts[below] <= half) {
                const double t = (counts[above] - half) / (counts[above] - counts[below]);
                return columns[above] + t * (columns[below] - columns[above]);
            }
        }
        return nan;
    };
    return {crossing(-1), crossing(+1)};
}

// The centroid above the background of the bins within `reach` of `centre`.
double centroid(std::span<const double> columns, std::span<const double> counts, double centre,
                double reach, double background) {
    double weight = 0, moment = 0;
    for (std::size_t b = 0; b < counts.size(); ++b)
        if (std::abs(columns[b] - centre) <= reach) {
            weight += counts[b] - background;
            moment += (counts[b] - background) * columns[b];
        }
    return weight > 0 ? moment / weight : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

double mainPeakCentre(std::span<const double> columns, std::span<const double> counts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::size_t n = std::min(columns.size(), counts.size());
    if (n < 3)
        return nan;
    columns = columns.first(n);
    counts = counts.first(n);
    const std::size_t peak =
        std::size_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
    const double background = medianOf(counts);
    if (!(counts[peak] > background))
        return nan;
    const HalfHeight half = halfHeight(columns, counts, peak, background);
    const double fwhm = half.right - half.left;
    if (!std::isfinite(fwhm))
        return nan;
    // Within 1.5 FWHM either side a Gaussian holds all but 0.01 % of its
    // counts, and a window centred on the peak cuts its tails alike.
    double centre = 0.5 * (half.left + half.right);
    for (int round = 0; round < 2 && std::isfinite(centre); ++round)
        centre = centroid(columns, counts, centre, 1.5 * fwhm, background);
    return centre;
}

} // namespace rowshift
