#include "spectrum/Rebinning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace rowshift {

namespace {

// Beyond this many bins a shift has moved every row of any frame off the
// grid; clamping to it keeps the bin arithmetic within long long.
constexpr double FarAway = 1e12;

template <class T> bool holdsNumber(T value) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value);
    else
        return true;
}

// One pixel's left edge at bin `first` + 1 - fraction: `fraction` of bin
// `first`, K - 1 whole bins, 1 - fraction of bin first + K, each times
// `perBin`.
inline void depositPixel(std::span<double> bins, long long first, double fraction, int oversample,
                         double perBin) {
    addToBin(bins, first, fraction * perBin);
    for (int q = 1; q < oversample; ++q)
        addToBin(bins, first + q, perBin);
    addToBin(bins, first + oversample, (1 - fraction) * perBin);
}

// K = 1 and every sample a number, the common case: bin i takes
// (1 - f) row[i + whole] + f row[i + whole + 1], a loop the compiler
// vectorises; the bins with only one source pixel are done one by one.
template <class T>
void depositColumns(std::span<const T> row, BinPlacement placement, std::span<double> counts) {
    const long long n = (long long)row.size();
    const long long k = placement.whole;
    const double f = placement.fraction;
    // Bins with both sources: 0 <= i + k and i + k + 1 < n.
    const long long first = std::clamp(-k, 0LL, n);
    const long long last = std::clamp(n - 1 - k, 0LL, n);
    const T* source = row.data() + (first + k);
    double* bins = counts.data() + first;
    if (f == 0) {
        for (long long i = 0; i < last - first; ++i)
            bins[i] += double(source[i]);
    } else {
        const double f0 = 1 - f;
        for (long long i = 0; i < last - first; ++i)
            bins[i] += f0 * double(source[i]) + f * double(source[i + 1]);
    }
    auto edgeBin = [&](long long i) {
        const long long a = i + k, b = i + k + 1;
        double sum = 0;
        if (a >= 0 && a < n)
            sum += (1 - f) * double(row[std::size_t(a)]);
        if (b >= 0 && b < n)
            sum += f * double(row[std::size_t(b)]);
        counts[std::size_t(i)] += sum;
    };
    for (long long i = 0; i < first; ++i)
        edgeBin(i);
    for (long long i = std::max(first, last); i < n; ++i)
        edgeBin(i);
}

} // namespace

BinPlacement binPlacement(double shift, int oversample, ShiftKind kind) {
    const double scaled = shift * oversample;
    if (!(std::abs(scaled) < FarAway))
        return {(long long)FarAway, 0};
    if (kind == ShiftKind::Whole)
        return {(long long)std::floor(scaled + 0.5), 0};
    const double whole = std::floor(scaled);
    return {(long long)whole, scaled - whole};
}

template <class T>
void depositRow(std::span<const T> row, BinPlacement placement, int oversample,
                std::span<double> counts) {
    if (oversample == 1 && std::all_of(row.begin(), row.end(), holdsNumber<T>)) {
        depositColumns(row, placement, counts);
        return;
    }
    const double perBin = 1.0 / oversample;
    for (std::size_t j = 0; j < row.size(); ++j) {
        if (!holdsNumber(row[j]))
            continue;
        const long long first = (long long)j * oversample - placement.whole - 1;
        depositPixel(counts, first, placement.fraction, oversample, double(row[j]) * perBin);
    }
}

template <class T>
void depositRowCoverage(std::span<const T> row, BinPlacement placement, int oversample,
                        std::span<double> coverage) {
    for (std::size_t j = 0; j < row.size(); ++j) {
        if (!holdsNumber(row[j]))
            continue;
        const long long first = (long long)j * oversample - placement.whole - 1;
        depositPixel(coverage, first, placement.fraction, oversample, 1.0);
    }
}

void depositRowVariance(std::span<const double> pixelVariance, BinPlacement placement,
                        int oversample, std::span<double> variance) {
    const double f = placement.fraction;
    const double share = 1.0 / (double(oversample) * double(oversample));
    for (std::size_t j = 0; j < pixelVariance.size(); ++j) {
        const double v = pixelVariance[j];
        if (!std::isfinite(v))
            continue;
        const long long first = (long long)j * oversample - placement.whole - 1;
        addToBin(variance, first, f * f * v * share);
        for (int q = 1; q < oversample; ++q)
            addToBin(variance, first + q, v * share);
        addToBin(variance, first + oversample, (1 - f) * (1 - f) * v * share);
    }
}

void depositSpanCoverage(int width, BinPlacement placement, int oversample,
                         std::span<double> coverage, std::span<double> steps) {
    // The row covers [-whole - f, K width - whole - f): part of the bin
    // before -whole, whole bins up to K width - whole - 1, and part of that
    // last one.
    const long long bins = (long long)coverage.size();
    const long long first = -placement.whole;
    const long long end = (long long)width * oversample - placement.whole - 1;
    addToBin(coverage, first - 1, placement.fraction);
    addToBin(coverage, end, 1 - placement.fraction);
    const long long from = std::clamp(first, 0LL, bins);
    const long long to = std::clamp(end, 0LL, bins);
    if (from < to) {
        steps[std::size_t(from)] += 1;
        steps[std::size_t(to)] -= 1;
    }
}

void coverageFromSteps(std::span<double> steps, std::span<double> coverage) {
    double running = 0;
    for (std::size_t b = 0; b < coverage.size(); ++b) {
        running += steps[b];
        coverage[b] += running;
    }
    std::fill(steps.begin(), steps.end(), 0.0);
}

#define ROWSHIFT_DEPOSIT(T)                                                                        \
    template void depositRow(std::span<const T>, BinPlacement, int, std::span<double>);            \
    template void depositRowCoverage(std::span<const T>, BinPlacement, int, std::span<double>);
ROWSHIFT_DEPOSIT(std::uint8_t)
ROWSHIFT_DEPOSIT(std::uint16_t)
ROWSHIFT_DEPOSIT(std::int32_t)
ROWSHIFT_DEPOSIT(std::uint32_t)
ROWSHIFT_DEPOSIT(float)
ROWSHIFT_DEPOSIT(double)
#undef ROWSHIFT_DEPOSIT

} // namespace rowshift
