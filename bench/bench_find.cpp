// The pixel work of rowshift-cli find on a detector frame of 2048 x 2048
// 16-bit samples with a curved line and Poisson noise, beside a plain sum
// over the same frame: find reads the frame three times (the column sum,
// then the column sums after whole and after linear shifts) plus a narrow
// strip around the line per band, so it should cost a few plain sums, and
// at most 50 ms.
#include "SyntheticCurvedFrames.h"
#include "find/ColumnSums.h"
#include "find/CurvatureFinder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace {

constexpr int Size = 2048;

const Frame& curvedFrame() {
    static const Frame frame = [] {
        SyntheticFrameRecipe recipe;
        recipe.width = Size;
        recipe.height = Size;
        recipe.background = 100;
        recipe.lines = {{2000, 1.5, 0}, {500, 1.5, 40}};
        recipe.centre = [](double y) {
            const double t = (2 * y - (Size - 1)) / (Size - 1);
            return 900 + 60 * t * t + 20 * t * t * t;
        };
        return syntheticCurvedFrame(recipe);
    }();
    return frame;
}

// The reference: every sample read once and added up.
void BM_PlainSum(benchmark::State& state) {
    const Frame& frame = curvedFrame();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::uint16_t sample : frame.samples<std::uint16_t>())
            sum += sample;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.bytes().size()));
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond);

// The first step alone: the column sum that locates the feature.
void BM_ColumnSums(benchmark::State& state) {
    const Frame& frame = curvedFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(columnSums(frame, 0, Size).data());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.bytes().size()));
}
BENCHMARK(BM_ColumnSums)->Unit(benchmark::kMillisecond);

// Everything find does to a frame: locate, trace every row (or band), fit
// with the order chosen by AICc, and the FWHM before and after both kinds
// of correction.
void BM_Find(benchmark::State& state) {
    const Frame& frame = curvedFrame();
    FindOptions options;
    options.bin = int(state.range(0));
    for (auto _ : state) {
        const FindResult result = findCurvature(frame, options);
        if (!result.ok()) {
            state.SkipWithError(qPrintable(result.error));
            return;
        }
        benchmark::DoNotOptimize(result.report.shifts.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.bytes().size()));
}
BENCHMARK(BM_Find)->Arg(1)->Arg(8)->ArgName("bin")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
