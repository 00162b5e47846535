// The pixel work of rowshift-cli find on a detector frame of 2048 x 2048
// 16-bit samples with a curved line and Poisson noise, and on a sparse
// photon-counting frame of 1632 x 800 (about one photon every ten rows on
// the line, a few stray ones elsewhere), each beside a plain sum over the
// same frame: find reads the frame a few times (the bands of the coarse
// search, the column sums before and after whole and linear shifts) plus a
// narrow strip around the line per band, so it should cost a few plain
// sums, and at most 50 ms. A frame of eight lines bending differently
// (2048 x 2048), where find traces every line and fits a shift that depends
// on the column: at most 200 ms. (Argument "sparse" names the frame: 0 the
// curved line, 1 the photons, 2 the eight lines.)
#include "SyntheticCurvedFrames.h"
#include "find/ColumnSums.h"
#include "find/CurvatureFinder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

using namespace rowshift;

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

constexpr int SparseHeight = 1632;
constexpr int SparseWidth = 800;

const Frame& sparseFrame() {
    static const Frame frame = [] {
        SyntheticFrameRecipe recipe;
        recipe.width = SparseWidth;
        recipe.height = SparseHeight;
        recipe.background = 0.002;
        recipe.lines = {{0.1 / (1.5 * std::sqrt(2 * M_PI)), 1.5, 0}};
        recipe.centre = [](double y) {
            const double t = (2 * y - (SparseHeight - 1)) / (SparseHeight - 1);
            return 480 + 9 * t - 3 * t * t;
        };
        return syntheticCurvedFrame(recipe);
    }();
    return frame;
}

// Eight lines whose sag rises across the frame from 0 to 10 px: one curve
// cannot straighten them, and find fits a shift that depends on the column.
const Frame& fieldFrame() {
    static const Frame frame = [] {
        SyntheticFrameRecipe recipe;
        recipe.width = Size;
        recipe.height = Size;
        recipe.background = 100;
        recipe.lines.clear();
        for (int k = 0; k < 8; ++k) {
            const double column = 160 + k * 240;
            recipe.lines.push_back({2000, 1.5, 0, [column](double y) {
                                        const double t = (2 * y - (Size - 1)) / (Size - 1);
                                        return column + 10 * column / Size * t * t;
                                    }});
        }
        return syntheticCurvedFrame(recipe);
    }();
    return frame;
}

const Frame& frameFor(const benchmark::State& state) {
    switch (state.range(0)) {
    case 0:
        return curvedFrame();
    case 1:
        return sparseFrame();
    default:
        return fieldFrame();
    }
}

// The reference: every sample read once and added up.
void BM_PlainSum(benchmark::State& state) {
    const Frame& frame = frameFor(state);
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::uint16_t sample : frame.samples<std::uint16_t>())
            sum += sample;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.bytes().size()));
}
BENCHMARK(BM_PlainSum)->Arg(0)->Arg(1)->Arg(2)->ArgName("sparse")->Unit(benchmark::kMillisecond);

// The first step alone: the column sum that locates the feature.
void BM_ColumnSums(benchmark::State& state) {
    const Frame& frame = curvedFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(columnSums(frame, 0, Size).data());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.bytes().size()));
}
BENCHMARK(BM_ColumnSums)->Unit(benchmark::kMillisecond);

// Everything find does to a frame: the coarse search, the bands (as tall as
// the signal needs, or as given), the fit with the order chosen by
// cross-validation, and the FWHM before and after both kinds of correction.
void BM_Find(benchmark::State& state) {
    const Frame& frame = frameFor(state);
    FindOptions options;
    if (state.range(1) > 0)
        options.bin = int(state.range(1));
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
// bin 0: chosen from the signal, as find does by default.
BENCHMARK(BM_Find)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 0})
    ->Args({2, 0})
    ->ArgNames({"sparse", "bin"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
