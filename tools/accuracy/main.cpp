// Quick exploration of find's accuracy (replaced by the accuracy tool).
#include "SyntheticCurvedFrames.h"
#include "find/CurvatureFinder.h"

#include <cstdio>

int main(int argc, char** argv) {
    const double sigma = argc > 1 ? atof(argv[1]) : 1;
    const double peak = argc > 2 ? atof(argv[2]) : 2000;
    const int bin = argc > 3 ? atoi(argv[3]) : 1;
    SyntheticFrameSpec spec;
    spec.width = 512;
    spec.height = 512;
    spec.lines = {{peak, sigma, 0}, {peak / 3, sigma, 25}};
    spec.centre = [](double y) { return 200 + 30 * std::pow((y - 256) / 256, 2) + 5 * (y / 512); };
    for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        spec.seed = seed;
        const Frame frame = syntheticCurvedFrame(spec);
        FindOptions options;
        options.bin = bin;
        const FindResult result = findCurvature(frame, options);
        if (!result.ok()) {
            printf("error: %s\n", qPrintable(result.error));
            continue;
        }
        double sum = 0;
        for (int y = 0; y < frame.height(); ++y) {
            const double x = result.calibration.shiftAt(y) + result.calibration.line.intercept +
                             result.calibration.zeroOffset;
            sum += std::pow(x - spec.centre(y), 2);
        }
        const FindReport& r = result.report;
        printf(
            "seed %u: rms err %.4f  points %zu order %d rec %d fitrms %.3f fwhm %.3f %.3f %.3f\n",
            seed, std::sqrt(sum / frame.height()), r.trace.size(), r.order, r.recommendedOrder,
            r.rms, r.fwhm.before, r.fwhm.whole, r.fwhm.linear);
        for (const auto& n : r.notes)
            printf("  %s\n", qPrintable(n));
    }
}
