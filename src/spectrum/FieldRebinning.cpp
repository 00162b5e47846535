/*
 * Puts one row whose shift changes along it onto the grid of K bins per column, keeping its
 * counts: depositRemappedRow picks between an overlap rebinning of each bin's source interval
 * (depositLinear) and a whole-bin move of each pixel (depositWhole). Both find where a bin edge
 * comes from through sourceOf, skip samples that are not numbers, and add only into the spans of
 * RemappedRowSums that are not empty. The explicit instantiations at the end give the sample types
 * a row may hold.
 */
#include "spectrum/FieldRebinning.h"

#include "spectrum/Rebinning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace rowshift {

namespace {

// Integer samples always count; floating ones only when finite, so a NaN or infinite pixel adds
// nothing.
template <class T> bool holdsNumber(T value) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value);
    else
        return true;
}

// Where bin b's edge comes from in the row, in pixels.
double sourceOf(std::span<const double> edges, std::size_t b, int oversample) {
    // Example: with K = 4, bin edge 6 and edges[6] = 0.3, the edge comes from 6 / 4 + 0.3 = 1.8
    // pixels into the row.
    return double(b) / oversample + edges[b];
}

template <class T>
void depositLinear(std::span<const T> row, std::span<const double> edges, int oversample,
                   const RemappedRowSums& sums) {
    const double n = double(row.size());
    const bool variance = !sums.pixelVariance.empty();
    const std::size_t bins = edges.size() - 1;
    for (std::size_t b = 0; b < bins; ++b) {
        const double a = sourceOf(edges, b, oversample);
        const double c = sourceOf(edges, b + 1, oversample);
        // A bin whose source interval is not finite, empty or reversed gets nothing, not even
        // coverage.
        if (!(std::isfinite(a) && std::isfinite(c) && c > a))
            continue;
        // Clamped to the row, so the part of an interval beyond either end adds neither counts nor
        // coverage.
        const double low = std::clamp(a, 0.0, n), high = std::clamp(c, 0.0, n);
        double counts = 0, covered = 0, var = 0;
        // Each pixel's share is the overlap of [i, i + 1) with [low, high); for low 1.8 and high
        // 2.05, pixel 1 gives 0.2 and pixel 2 gives 0.05.
        for (double i = std::floor(low); i < high; ++i) {
            const double share = std::min(high, i + 1) - std::max(low, i);
            const std::size_t j = std::size_t(i);
            if (share <= 0 || !holdsNumber(row[j]))
                continue;
            counts += share * double(row[j]);
            covered += share;
            // The counts scale by the share, so their variance scales by its square.
            if (variance && std::isfinite(sums.pixelVariance[j]))
                var += share * share * sums.pixelVariance[j];
        }
        if (!sums.counts.empty())
            sums.counts[b] += counts;
        // The part of the source interval that finite pixels cover: 0.2 covered of an interval
        // 0.25 long gives 0.8.
        if (!sums.coverage.empty())
            sums.coverage[b] += covered / (c - a);
        if (variance)
            sums.variance[b] += var;
    }
}

template <class T>
void depositWhole(std::span<const T> row, std::span<const double> edges, int oversample,
                  const RemappedRowSums& sums) {
    const std::size_t n = row.size();
    const std::size_t bins = edges.size() - 1;
    const double perBin = 1.0 / oversample;
    const double share = perBin * perBin;
    // b only moves forward as the pixels' centres grow, so the search is one pass over the row,
    // relying on the source edges increasing.
    std::size_t b = 0; // the bin whose source interval holds the pixel's centre
    for (std::size_t j = 0; j < n; ++j) {
        if (!holdsNumber(row[j]))
            continue;
        const double centre = double(j) + 0.5;
        while (b + 1 < bins && sourceOf(edges, b + 1, oversample) <= centre)
            ++b;
        const double a = sourceOf(edges, b, oversample);
        const double c = sourceOf(edges, b + 1, oversample);
        if (!(std::isfinite(a) && std::isfinite(c) && c > a))
            continue;
        // Where the centre lands, in bins; beyond the grid's ends the
        // nearest bin's interval is carried on.
        const double lands = double(b) + (centre - a) / (c - a);
        // Example: K = 2 and pixel 3 (centre 3.5, that is 7 bins unshifted) landing at 6.2 gives a
        // shift of 0.8, rounded to 1, so its counts go half each into bins 5 and 6.
        const double shift = oversample * centre - lands; // in bins
        // Also keeps NaN and huge shifts out of the conversion to long long below.
        if (!(std::abs(shift) < 1e12))
            continue;
        const long long first = (long long)j * oversample - (long long)std::floor(shift + 0.5);
        for (int q = 0; q < oversample; ++q) {
            if (!sums.counts.empty())
                addToBin(sums.counts, first + q, double(row[j]) * perBin);
            // Each of the K bins is covered whole by the pixel, so it takes 1.
            if (!sums.coverage.empty())
                addToBin(sums.coverage, first + q, 1.0);
            if (!sums.pixelVariance.empty() && std::isfinite(sums.pixelVariance[j]))
                addToBin(sums.variance, first + q, sums.pixelVariance[j] * share);
        }
    }
}

} // namespace

template <class T>
void depositRemappedRow(std::span<const T> row, std::span<const double> edges, int oversample,
                        ShiftKind kind, const RemappedRowSums& sums) {
    // No samples, or fewer than two edges (no bin), deposits nothing.
    if (row.empty() || edges.size() < 2)
        return;
    if (kind == ShiftKind::Whole)
        depositWhole(row, edges, oversample, sums);
    else
        depositLinear(row, edges, oversample, sums);
}

#define ROWSHIFT_DEPOSIT_REMAPPED(T)                                                               \
    template void depositRemappedRow(std::span<const T>, std::span<const double>, int, ShiftKind,  \
                                     const RemappedRowSums&);
ROWSHIFT_DEPOSIT_REMAPPED(std::uint8_t)
ROWSHIFT_DEPOSIT_REMAPPED(std::uint16_t)
ROWSHIFT_DEPOSIT_REMAPPED(std::int32_t)
ROWSHIFT_DEPOSIT_REMAPPED(std::uint32_t)
ROWSHIFT_DEPOSIT_REMAPPED(float)
ROWSHIFT_DEPOSIT_REMAPPED(double)
#undef ROWSHIFT_DEPOSIT_REMAPPED

} // namespace rowshift
