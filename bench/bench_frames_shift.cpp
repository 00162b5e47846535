// The pixel work of apply --calibration on a detector frame of 2048 x 2048
// 16-bit samples, beside a plain copy of the same frame: moving every row
// by its sub-pixel shift should cost no more than twice the copy. A field
// calibration (a shift that changes along each row) remaps every row by a
// monotone map: no more than twice what the row shifts cost.
#include "frame/Frame.h"
#include "imageops/FrameShift.h"
#include "imageops/RowRemap.h"
#include "model/Calibration.h"
#include "model/ShiftGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace rowshift;

namespace {

constexpr int Size = 2048;

Frame noisyFrame(SampleType type) {
    Frame frame(Size, Size, type);
    std::uint32_t state = 12345;
    visitSampleType(type, [&](auto zero) {
        using T = decltype(zero);
        for (T& sample : frame.samples<T>()) {
            state = state * 1664525u + 1013904223u;
            sample = T(state >> 20); // 12 bits: a detector's counts
        }
    });
    return frame;
}

// A bow of 60 pixels from the middle to the ends, fractional in almost
// every row.
std::vector<double> curvedShifts() {
    std::vector<double> shifts(Size);
    for (int row = 0; row < Size; ++row) {
        const double t = (row - Size / 2) / double(Size / 2);
        shifts[std::size_t(row)] = 60 * t * t;
    }
    return shifts;
}

void shiftBenchmark(benchmark::State& state, SampleType type, ShiftKind kind) {
    const Frame in = noisyFrame(type);
    Frame out(Size, Size, type);
    const std::vector<double> shifts = curvedShifts();
    for (auto _ : state) {
        shiftFrameInto(in, out, shifts, {kind, 0});
        benchmark::DoNotOptimize(out.bytes().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.bytes().size()));
}

void BM_Shift_Linear_UInt16(benchmark::State& state) {
    shiftBenchmark(state, SampleType::UInt16, ShiftKind::Linear);
}
BENCHMARK(BM_Shift_Linear_UInt16)->Unit(benchmark::kMicrosecond);

void BM_Shift_Whole_UInt16(benchmark::State& state) {
    shiftBenchmark(state, SampleType::UInt16, ShiftKind::Whole);
}
BENCHMARK(BM_Shift_Whole_UInt16)->Unit(benchmark::kMicrosecond);

void BM_Shift_Linear_Float32(benchmark::State& state) {
    shiftBenchmark(state, SampleType::Float32, ShiftKind::Linear);
}
BENCHMARK(BM_Shift_Linear_Float32)->Unit(benchmark::kMicrosecond);

// A field of the same size: the bow of the row shifts above at the right
// edge, half of it at the left, s(x, y) = 60 (0.75 + 0.25 P1(u)) t^2.
Calibration fieldCalibration() {
    Calibration calibration;
    calibration.width = Size;
    calibration.height = Size;
    LegendreSurface surface;
    surface.orderX = 1;
    surface.orderY = 2;
    surface.domainX = {0, Size - 1.0};
    surface.domainY = {0, Size - 1.0};
    // t^2 = (1 + 2 P2(t)) / 3
    surface.coefficients = {60 * 0.75 / 3, 60 * 0.25 / 3, 0, 0, 60 * 0.75 * 2 / 3, 60 * 0.25 * 2 / 3};
    calibration.field = surface;
    calibration.zeroRule = ZeroRule::None;
    return calibration;
}

void remapBenchmark(benchmark::State& state, ShiftKind kind) {
    const Frame in = noisyFrame(SampleType::UInt16);
    Frame out(Size, Size, SampleType::UInt16);
    const ShiftGrid grid(fieldCalibration(), Size);
    for (auto _ : state) {
        remapFrameInto(in, out, grid, {kind, 0});
        benchmark::DoNotOptimize(out.bytes().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.bytes().size()));
}

void BM_Remap_Field_Linear_UInt16(benchmark::State& state) {
    remapBenchmark(state, ShiftKind::Linear);
}
BENCHMARK(BM_Remap_Field_Linear_UInt16)->Unit(benchmark::kMicrosecond);

void BM_Remap_Field_Whole_UInt16(benchmark::State& state) {
    remapBenchmark(state, ShiftKind::Whole);
}
BENCHMARK(BM_Remap_Field_Whole_UInt16)->Unit(benchmark::kMicrosecond);

// The reference: the same frame copied as it is, into a frame kept across
// runs as the shifts' output is.
void BM_Shift_PlainCopy_UInt16(benchmark::State& state) {
    const Frame in = noisyFrame(SampleType::UInt16);
    Frame out(Size, Size, SampleType::UInt16);
    for (auto _ : state) {
        std::memcpy(out.bytes().data(), in.bytes().data(), in.bytes().size());
        benchmark::DoNotOptimize(out.bytes().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.bytes().size()));
}
BENCHMARK(BM_Shift_PlainCopy_UInt16)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
