#pragma once

#include "frame/Frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace rowshift {

// Frames of a CCD read in single-photon mode, with the true position of
// every photon known: a bias with Gaussian read noise, and photons whose
// Gaussian charge clouds are integrated over the pixels they fall on. x is
// the column, y the height (0 at the bottom row), as the events count.
// Shared by the tests, the accuracy tool and the benchmark.

struct TruePhoton {
    double x = 0;
    double y = 0;
    double charge = 0; // ADU, the whole cloud
};

struct PhotonFrameRecipe {
    int width = 256;
    int height = 256;
    double bias = 100;
    double readNoise = 3;       // ADU sigma
    double cloudSigma = 0.4;    // px
    double photonCharge = 200;  // ADU per photon on average
    double chargeSpread = 0.05; // relative sigma of the charge
    std::uint32_t seed = 1;
};

inline double cloudShare(int j, double centre, double sigma) {
    const double scale = 1 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((j + 0.5 - centre) * scale) - std::erf((j - 0.5 - centre) * scale));
}

// Adds a photon's charge cloud to a frame of doubles (row 0 at the top).
inline void depositPhoton(std::vector<double>& pixels, int width, int height,
                          const TruePhoton& photon, double sigma) {
    const double row = height - 1 - photon.y;
    const int reach = int(std::ceil(4 * sigma)) + 1;
    const int cx = int(std::lround(photon.x)), cr = int(std::lround(row));
    for (int r = std::max(cr - reach, 0); r <= std::min(cr + reach, height - 1); ++r) {
        const double shareRow = cloudShare(r, row, sigma);
        for (int c = std::max(cx - reach, 0); c <= std::min(cx + reach, width - 1); ++c)
            pixels[std::size_t(r) * std::size_t(width) + std::size_t(c)] +=
                photon.charge * shareRow * cloudShare(c, photon.x, sigma);
    }
}

// A uint16 frame of the bias, its read noise and the photons (their charge
// as given).
inline Frame photonFrame(const PhotonFrameRecipe& recipe, const std::vector<TruePhoton>& photons,
                         std::vector<double>* extraSignal = nullptr) {
    std::vector<double> pixels(std::size_t(recipe.width) * std::size_t(recipe.height), 0.0);
    for (const TruePhoton& photon : photons)
        depositPhoton(pixels, recipe.width, recipe.height, photon, recipe.cloudSigma);
    if (extraSignal)
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] += (*extraSignal)[i];
    std::mt19937 random(recipe.seed);
    std::normal_distribution<double> noise(0, recipe.readNoise);
    Frame frame(recipe.width, recipe.height, SampleType::UInt16);
    auto samples = frame.samples<std::uint16_t>();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        samples[i] = std::uint16_t(
            std::clamp(std::lround(recipe.bias + pixels[i] + noise(random)), 0L, 65535L));
    return frame;
}

// `count` photons at random places (at least `margin` px from the edges),
// no two closer than `spacing` px when spacing > 0.
inline std::vector<TruePhoton> scatteredPhotons(const PhotonFrameRecipe& recipe, int count,
                                                double spacing, std::uint32_t seed,
                                                double margin = 2) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(margin, recipe.width - 1 - margin);
    std::uniform_real_distribution<double> y(margin, recipe.height - 1 - margin);
    std::normal_distribution<double> charge(recipe.photonCharge,
                                            recipe.photonCharge * recipe.chargeSpread);
    std::vector<TruePhoton> photons;
    for (int tries = 0; int(photons.size()) < count && tries < count * 50; ++tries) {
        const TruePhoton candidate{x(random), y(random), charge(random)};
        const bool crowded =
            spacing > 0 && std::any_of(photons.begin(), photons.end(), [&](const TruePhoton& p) {
                return std::hypot(p.x - candidate.x, p.y - candidate.y) < spacing;
            });
        if (!crowded)
            photons.push_back(candidate);
    }
    return photons;
}

// `count` photons on a narrow line x = centre(y) + Gaussian(lineSigma),
// evenly spread in height, no two closer than `spacing` px.
inline std::vector<TruePhoton> linePhotons(const PhotonFrameRecipe& recipe, int count,
                                           const std::function<double(double)>& centre,
                                           double lineSigma, double spacing, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> y(2, recipe.height - 3);
    std::normal_distribution<double> across(0, lineSigma);
    std::normal_distribution<double> charge(recipe.photonCharge,
                                            recipe.photonCharge * recipe.chargeSpread);
    std::vector<TruePhoton> photons;
    for (int tries = 0; int(photons.size()) < count && tries < count * 50; ++tries) {
        const double height = y(random);
        const TruePhoton candidate{centre(height) + across(random), height, charge(random)};
        const bool crowded =
            spacing > 0 && std::any_of(photons.begin(), photons.end(), [&](const TruePhoton& p) {
                return std::hypot(p.x - candidate.x, p.y - candidate.y) < spacing;
            });
        if (!crowded)
            photons.push_back(candidate);
    }
    return photons;
}

} // namespace rowshift
