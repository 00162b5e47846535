#include "defects/FrameLevels.h"

#include "stats/ProfileStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace rowshift {

namespace {

// The levels are measured on about this many pixels, spread evenly over the
// frame's rows: enough for medians good to a per cent, few enough that a
// large frame costs little.
constexpr std::size_t SampledPixels = std::size_t(1) << 18;
constexpr int Block = 8;
// A block counts as lit when its mean stands this many of its own noise
// units (the read noise over sqrt 64) above the background.
constexpr double LitBlockSigmas = 3;
// Fewer lit blocks than this say nothing reliable of the gain.
constexpr std::size_t MinimumLitBlocks = 16;

template <class T> bool wholeNumbers(FrameRef frame) {
    if constexpr (!std::is_floating_point_v<T>) {
        return true;
    } else {
        for (const T value : frame.samples<T>())
            if (std::isfinite(value) && value != std::nearbyint(value))
                return false;
        return true;
    }
}

struct SampledMedians {
    double values = 0;      // of the good samples in every rowStep-th row
    double differences = 0; // of their absolute differences from the good sample below
};

// Small counts are gathered in histograms, whose medians are the same
// numbers and cost a pass over the histogram instead of a selection over a
// quarter of a million doubles.
template <class T>
SampledMedians sampledMedians(FrameRef frame, const PixelMask& masked, int rowStep) {
    const int width = frame.width(), height = frame.height();
    constexpr bool counted = std::is_unsigned_v<T> && sizeof(T) <= 2;
    std::vector<std::uint32_t> valueCounts, differenceCounts;
    std::vector<double> values, differences;
    if constexpr (counted) {
        valueCounts.assign(std::size_t(std::numeric_limits<T>::max()) + 1, 0);
        differenceCounts.assign(valueCounts.size(), 0);
    }
    for (int r = 0; r < height; r += rowStep) {
        const std::span<const T> row = frame.row<T>(r);
        const std::span<const T> below = r + 1 < height ? frame.row<T>(r + 1) : row;
        for (int x = 0; x < width; ++x) {
            const T value = row[std::size_t(x)];
            if (masked.masked(x, r) || !std::isfinite(double(value)))
                continue;
            const bool pair = r + 1 < height && !masked.masked(x, r + 1) &&
                              std::isfinite(double(below[std::size_t(x)]));
            if constexpr (counted) {
                ++valueCounts[value];
                if (pair)
                    ++differenceCounts[std::size_t(
                        std::abs(int(below[std::size_t(x)]) - int(value)))];
            } else {
                values.push_back(double(value));
                if (pair)
                    differences.push_back(std::abs(double(below[std::size_t(x)]) - double(value)));
            }
        }
    }
    if constexpr (counted)
        return {medianOfHistogram(valueCounts), medianOfHistogram(differenceCounts)};
    else
        return {medianInPlace(values), medianInPlace(differences)};
}

template <class T> FrameLevels levelsOf(FrameRef frame, const PixelMask& masked) {
    FrameLevels levels;
    levels.quantum = wholeNumbers<T>(frame) ? 1 : 0;
    const int width = frame.width(), height = frame.height();
    const auto good = [&](int x, int r) {
        const double value = double(frame.row<T>(r)[std::size_t(x)]);
        return !masked.masked(x, r) && std::isfinite(value);
    };
    const auto at = [&](int x, int r) { return double(frame.row<T>(r)[std::size_t(x)]); };
    const int rowStep =
        int(std::max<std::size_t>(1, std::size_t(width) * std::size_t(height) / SampledPixels));

    const SampledMedians medians = sampledMedians<T>(frame, masked, rowStep);
    levels.background = medians.values;
    levels.readNoise = 1.4826 * medians.differences / std::sqrt(2.0);

    // Blocks in every block-row step: their excess over the background, and
    // the variance of the differences down each of their columns about the
    // column's own mean difference (a tilted line adds a steady difference,
    // which says nothing of the noise). The differences of n samples share
    // their samples, so their squares about their mean add up to (2 (n - 1) -
    // 2 / (n - 1)) times the samples' variance.
    std::vector<double> lit, unlit;
    std::vector<double> litExcess;
    const double threshold = LitBlockSigmas * levels.readNoise / Block;
    constexpr double SquaresPerVariance = 2.0 * (Block - 1) - 2.0 / (Block - 1);
    std::array<double, Block - 1> steps{};
    for (int top = 0; top + Block <= height; top += Block * rowStep)
        for (int left = 0; left + Block <= width; left += Block) {
            double sum = 0, spread = 0;
            bool clean = true;
            for (int x = left; x < left + Block && clean; ++x) {
                double mean = 0;
                for (int r = top; r < top + Block; ++r) {
                    if (!good(x, r)) {
                        clean = false;
                        break;
                    }
                    sum += at(x, r);
                    if (r > top) {
                        steps[std::size_t(r - top - 1)] = at(x, r) - at(x, r - 1);
                        mean += steps[std::size_t(r - top - 1)];
                    }
                }
                if (!clean)
                    break;
                mean /= Block - 1;
                for (const double step : steps)
                    spread += (step - mean) * (step - mean);
            }
            if (!clean)
                continue;
            const double excess = sum / (Block * Block) - levels.background;
            const double variance = spread / (SquaresPerVariance * Block);
            if (excess > threshold) {
                lit.push_back(variance);
                litExcess.push_back(excess);
            } else if (excess > -threshold) {
                unlit.push_back(variance);
            }
        }
    // The variance of the unlit blocks, measured alike, is what the light
    // adds to.
    const double dark =
        unlit.size() >= MinimumLitBlocks ? medianOf(unlit) : levels.readNoise * levels.readNoise;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < lit.size(); ++i)
        ratios.push_back(std::max(0.0, (lit[i] - dark) / litExcess[i]));
    levels.gain = ratios.size() >= MinimumLitBlocks ? medianOf(ratios) : levels.quantum;
    return levels;
}

} // namespace

double FrameLevels::noiseAt(double level) const {
    const double poisson = gain * std::max(level - background, 0.0);
    return std::max(std::sqrt(readNoise * readNoise + poisson), std::max(gain, quantum));
}

FrameLevels frameLevels(FrameRef frame, const PixelMask& masked) {
    if (frame.isEmpty())
        return {};
    return visitSampleType(frame.type(),
                           [&](auto zero) { return levelsOf<decltype(zero)>(frame, masked); });
}

} // namespace rowshift
