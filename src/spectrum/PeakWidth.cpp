/*
 * Finds a profile's highest sample and measures the peak's width at half its height above the
 * median, interpolating where each side falls below that level.
 */
#include "spectrum/PeakWidth.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

PeakWidth mainPeakWidth(std::span<const double> profile) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    PeakWidth peak{nan, nan, nan};
    if (profile.empty())
        return peak;
    std::vector<double> sorted(profile.begin(), profile.end());
    // nth_element places only the middle element without a full sort; for an even size the
    // baseline is the upper of the two middle values.
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                     sorted.end());
    peak.baseline = sorted[sorted.size() / 2];
    const auto highest = std::max_element(profile.begin(), profile.end());
    const std::size_t top = std::size_t(highest - profile.begin());
    peak.position = double(top);
    const double half = peak.baseline + (*highest - peak.baseline) / 2;
    // A flat profile, or a NaN top, keeps fwhm NaN and returns only position and baseline.
    if (!(*highest > peak.baseline))
        return peak;
    // Where the profile falls below `half` walking from the top in `step`.
    auto crossing = [&](long step) {
        for (long i = long(top); i + step >= 0 && i + step < long(profile.size()); i += step) {
            const double here = profile[std::size_t(i)], next = profile[std::size_t(i + step)];
            if (next < half)
                return double(i) + double(step) * (here - half) / (here - next);
        }
        return nan;
    };
    // No crossing on a side makes its lambda NaN, so fwhm becomes NaN.
    peak.fwhm = crossing(1) - crossing(-1);
    return peak;
}
