// Photon events: centroiding a 2048 x 2048 uint16 frame with about 1 % of
// its pixels lit, beside a plain sum over the frame, and the spectrum of
// 10^7 events (each moved by its exact shift, binned at 1/4 column).
// bench/events/bench-events.sh writes the figures into docs/performance.md.

#include "SyntheticPhotonFrames.h"
#include "events/Centroiding.h"
#include "events/EventSpectrum.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

using namespace rowshift;

namespace {

constexpr int Side = 2048;

// 10 000 photons of cloud sigma 0.4 px light about 1 % of the pixels above
// the threshold; the frame is made once.
const Frame& litFrame() {
    static const Frame frame = [] {
        PhotonFrameRecipe recipe;
        recipe.width = recipe.height = Side;
        recipe.cloudSigma = 0.4;
        return photonFrame(recipe, scatteredPhotons(recipe, 10'000, 0, 7));
    }();
    return frame;
}

void BM_PlainSum(benchmark::State& state) {
    const std::span<const std::uint16_t> samples = litFrame().samples<std::uint16_t>();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::uint16_t value : samples)
            sum += value;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond);

void BM_Centroid(benchmark::State& state) {
    const Frame& frame = litFrame();
    int lit = 0;
    for (auto _ : state) {
        const FrameCentroids found = centroidFrame(frame, {});
        if (!found.ok()) {
            state.SkipWithError(qPrintable(found.error));
            break;
        }
        benchmark::DoNotOptimize(found.events.data());
        lit = found.counts.events;
    }
    state.counters["events"] = lit;
}
BENCHMARK(BM_Centroid)->Unit(benchmark::kMillisecond);

void BM_EventSpectrum(benchmark::State& state) {
    static const EventList events = [] {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> x(0, 1999), y(0, 2047);
        EventList list;
        list.x.resize(10'000'000);
        list.y.resize(10'000'000);
        for (std::size_t i = 0; i < list.x.size(); ++i) {
            list.x[i] = x(random);
            list.y[i] = y(random);
        }
        return list;
    }();
    Calibration calibration;
    calibration.width = calibration.height = Side;
    calibration.deviation.basis = PolynomialBasis::Legendre;
    calibration.deviation.coefficients = {10, 8, 4};
    calibration.deviation.domainLow = 0;
    calibration.deviation.domainHigh = Side - 1;
    EventSpectrumOptions options;
    options.oversample = 4;
    const std::vector<EventList> lists{events};
    for (auto _ : state) {
        const EventSpectrumResult result = eventSpectrum(lists, calibration, options);
        if (!result.ok()) {
            state.SkipWithError(qPrintable(result.error));
            break;
        }
        benchmark::DoNotOptimize(result.spectrum.counts.data());
    }
}
BENCHMARK(BM_EventSpectrum)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
