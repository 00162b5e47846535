#pragma once

#include "frame/Frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace rowshift {

// Frames with curved lines whose true centre is known: every row holds
// Gaussian lines (integrated over each pixel, as a detector sees them)
// centred at centre(y) + offset, on a flat background, with Poisson noise
// from a seeded generator when asked. y is the height (0 at the bottom row),
// as the calibration counts rows. Shared by the tests and the accuracy tool.

struct SyntheticLine {
    double peak = 1000; // counts at the centre of a row's profile (before pixel integration)
    double sigma = 1;   // pixels
    double offset = 0;  // from the main centre line, pixels
    // A line that bends in its own way: its centre at height y, in place of
    // the main centre line and the offset.
    std::function<double(double)> path = {};
};

struct SyntheticFrameRecipe {
    int width = 256;
    int height = 256;
    SampleType type = SampleType::UInt16;
    double background = 10;
    std::vector<SyntheticLine> lines{SyntheticLine{}};
    // The true centre of the main line at height y.
    std::function<double(double)> centre = [](double y) {
        return 120 + 20 * std::pow((y - 128) / 128, 2);
    };
    bool dark = false;   // lines are dips below the background instead of peaks
    bool poisson = true; // Poisson noise on every pixel
    std::uint32_t seed = 1;
};

// The share of a unit Gaussian of width sigma centred at c that falls on
// pixel j (covering [j - 0.5, j + 0.5)).
inline double pixelShare(int j, double c, double sigma) {
    const double scale = 1 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((j + 0.5 - c) * scale) - std::erf((j - 0.5 - c) * scale));
}

inline Frame syntheticCurvedFrame(const SyntheticFrameRecipe& recipe) {
    Frame frame(recipe.width, recipe.height, recipe.type);
    std::mt19937 random(recipe.seed);
    std::vector<double> expected(std::size_t(recipe.width));
    for (int r = 0; r < recipe.height; ++r) {
        const double y = recipe.height - 1 - r;
        std::fill(expected.begin(), expected.end(), recipe.background);
        for (const SyntheticLine& line : recipe.lines) {
            const double c = line.path ? line.path(y) : recipe.centre(y) + line.offset;
            const double flux = line.peak * line.sigma * std::sqrt(2 * M_PI);
            const int from = std::max(0, int(c - 8 * line.sigma) - 1);
            const int to = std::min(recipe.width - 1, int(c + 8 * line.sigma) + 1);
            for (int j = from; j <= to; ++j)
                expected[std::size_t(j)] +=
                    (recipe.dark ? -1 : 1) * flux * pixelShare(j, c, line.sigma);
        }
        visitSampleType(recipe.type, [&](auto zero) {
            using T = decltype(zero);
            auto row = frame.row<T>(r);
            for (int j = 0; j < recipe.width; ++j) {
                double value = std::max(expected[std::size_t(j)], 0.0);
                if (recipe.poisson)
                    value = double(std::poisson_distribution<long>(value)(random));
                if constexpr (std::is_floating_point_v<T>)
                    row[std::size_t(j)] = T(value);
                else
                    row[std::size_t(j)] = T(std::clamp(std::round(value), 0.0, 65535.0));
            }
        });
    }
    return frame;
}

// The frame with its samples in another type (each converted as C++
// converts it): the same counts as a detector writing that type would hold.
inline Frame convertedFrame(const Frame& frame, SampleType type) {
    Frame out(frame.width(), frame.height(), type);
    visitSampleType(frame.type(), [&](auto from) {
        using F = decltype(from);
        visitSampleType(type, [&](auto to) {
            using T = decltype(to);
            const auto in = frame.samples<F>();
            const auto converted = out.samples<T>();
            for (std::size_t i = 0; i < in.size(); ++i)
                converted[i] = T(in[i]);
        });
    });
    return out;
}

} // namespace rowshift
