// The pixel work of rowshift-cli spectrum on a 2048 x 2048 frame of 16-bit
// counts, a band of 128 rows at a time as the series is read, beside a plain
// sum over the same samples: whole shifts, exact (linear) shifts, and exact
// shifts onto four bins per column. The reading is not included: the plain
// HDF5 read loop of bench/run-spectrum-benchmarks.sh measures it.
#include "frame/Frame.h"
#include "frame/RowBand.h"
#include "model/Calibration.h"
#include "spectrum/Spectrum.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace rowshift;

namespace {

constexpr int Size = 2048;
constexpr int BandRows = 128;

Frame countsFrame() {
    Frame frame(Size, Size, SampleType::UInt16);
    std::uint32_t state = 12345;
    for (std::uint16_t& sample : frame.samples<std::uint16_t>()) {
        state = state * 1664525u + 1013904223u;
        sample = std::uint16_t(90 + (state >> 27)); // a background of about 100 counts
    }
    return frame;
}

// The spectrum benchmark's calibration: a parabola of 12 columns over the
// rows, zero at its minimum.
Calibration bowedCalibration() {
    Calibration calibration;
    calibration.width = calibration.height = Size;
    const double middle = (Size - 1) / 2.0, curve = 12 / (middle * middle);
    calibration.deviation.basis = PolynomialBasis::Monomial;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = {curve * middle * middle, -2 * curve * middle, curve};
    calibration.zeroRule = ZeroRule::Minimum;
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, Size);
    return calibration;
}

void spectrumBenchmark(benchmark::State& state, ShiftKind kind, int oversample) {
    const Frame frame = countsFrame();
    SpectrumOptions options;
    options.shift.kind = kind;
    options.oversample = oversample;
    SpectrumBuilder builder(bowedCalibration(), options);
    if (!builder.add(frame).isEmpty())
        state.SkipWithError("the frame was refused");
    for (auto _ : state) {
        // Bands as RowBandReader hands them over: the rows they stand for
        // and the margins either side.
        for (int top = 0; top < Size; top += BandRows) {
            const int first = std::max(0, top - SpectrumBuilder::RowBandMargin);
            const int last = std::min(Size, top + BandRows + SpectrumBuilder::RowBandMargin);
            const FrameRef rows(Size, last - first, SampleType::UInt16,
                                frame.bytes().data() + std::size_t(first) * frame.rowBytes());
            builder.addRowBand({rows, first, top, std::min(Size, top + BandRows), Size});
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.bytes().size()));
}

void BM_PlainSum(benchmark::State& state) {
    const Frame frame = countsFrame();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint16_t v : frame.samples<std::uint16_t>())
            sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.bytes().size()));
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMicrosecond);

void BM_Spectrum_Whole(benchmark::State& state) {
    spectrumBenchmark(state, ShiftKind::Whole, 1);
}
BENCHMARK(BM_Spectrum_Whole)->Unit(benchmark::kMicrosecond);

void BM_Spectrum_Linear(benchmark::State& state) {
    spectrumBenchmark(state, ShiftKind::Linear, 1);
}
BENCHMARK(BM_Spectrum_Linear)->Unit(benchmark::kMicrosecond);

void BM_Spectrum_Linear_Oversample4(benchmark::State& state) {
    spectrumBenchmark(state, ShiftKind::Linear, 4);
}
BENCHMARK(BM_Spectrum_Linear_Oversample4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
