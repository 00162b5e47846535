#pragma once

#include "frame/Frame.h"
#include "model/Calibration.h"

#include <cmath>
#include <random>
#include <vector>

namespace rowshift {

// A synthetic series whose truth the tests know: frames of two vertical
// spectral lines bent by a known curvature, each frame moved sideways by a
// known drift, with Poisson noise from a fixed seed.
struct SpectrumSeries {
    Calibration calibration;
    std::vector<Frame> frames;  // uint16
    std::vector<double> drifts; // to the right, frame 0 at 0
    double lineEdge = 50.3;     // where the main line lies once straightened (pixel edges)
    double sigma = 1.2;         // of the line, in columns
};

// The calibration of the series: a parabola of about nine columns over the
// rows, zeroed at its minimum.
inline Calibration seriesCalibration(int width, int height) {
    Calibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.deviation.basis = PolynomialBasis::Monomial;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = {4.5, -0.2, 0.005};
    calibration.zeroRule = ZeroRule::Minimum;
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, height);
    calibration.origin.program = QStringLiteral("tests");
    calibration.origin.created = QStringLiteral("2026-01-31T12:00:00Z");
    return calibration;
}

inline SpectrumSeries spectrumSeries(int frameCount = 16, int width = 128, int height = 64,
                                     double driftSpread = 1.5, unsigned seed = 13) {
    SpectrumSeries series;
    series.calibration = seriesCalibration(width, height);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> drift(-driftSpread, driftSpread);
    // The counts of a line of `total` counts centred at `centre` that fall
    // into pixel [j, j + 1).
    auto lineCounts = [&](double total, double centre, int j) {
        auto below = [&](double x) {
            return 0.5 * std::erfc(-(x - centre) / (series.sigma * std::sqrt(2.0)));
        };
        return total * (below(j + 1) - below(j));
    };
    for (int f = 0; f < frameCount; ++f) {
        const double d = f == 0 ? 0.0 : drift(random);
        series.drifts.push_back(d);
        Frame frame(width, height, SampleType::UInt16);
        for (int row = 0; row < height; ++row) {
            const double shift = series.calibration.shiftAt(height - 1 - row);
            auto samples = frame.row<std::uint16_t>(row);
            for (int j = 0; j < width; ++j) {
                const double mean = 5 + lineCounts(400, series.lineEdge + shift + d, j) +
                                    lineCounts(150, 85.7 + shift + d, j);
                samples[std::size_t(j)] =
                    std::uint16_t(std::poisson_distribution<int>(mean)(random));
            }
        }
        series.frames.push_back(std::move(frame));
    }
    return series;
}

} // namespace rowshift
