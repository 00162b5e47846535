#include "spectrum/LinearRowGroups.h"

#include "common/Avx2.h"
#include "spectrum/PhasePlacement.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace rowshift {

namespace {

// The three column sums of one more row with fractional shift f.
template <class T>
[[gnu::always_inline]] inline void addRow(const T* samples, std::size_t width, double f,
                                          double* sum, double* fractionSum,
                                          double* squaredFractionSum) {
    const double f2 = f * f;
    for (std::size_t x = 0; x < width; ++x) {
        const double v = double(samples[x]);
        sum[x] += v;
        fractionSum[x] += f * v;
        squaredFractionSum[x] += f2 * v;
    }
}

// The same for two rows at once: the sums are read and written once for
// both, which halves what the loop moves through the cache.
template <class T>
[[gnu::always_inline]] inline void addTwoRows(const T* first, const T* second, std::size_t width,
                                              double f, double g, double* sum, double* fractionSum,
                                              double* squaredFractionSum) {
    const double f2 = f * f, g2 = g * g;
    for (std::size_t x = 0; x < width; ++x) {
        const double v = double(first[x]), w = double(second[x]);
        sum[x] += v + w;
        fractionSum[x] += f * v + g * w;
        squaredFractionSum[x] += f2 * v + g2 * w;
    }
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
// The same loops compiled for AVX2 (four doubles a step instead of two); no
// fused multiply-add, so both builds round alike.
template <class T>
ROWSHIFT_AVX2 void addRowAvx2(const T* samples, std::size_t width, double f, double* sum,
                              double* fractionSum, double* squaredFractionSum) {
    addRow(samples, width, f, sum, fractionSum, squaredFractionSum);
}
template <class T>
ROWSHIFT_AVX2 void addTwoRowsAvx2(const T* first, const T* second, std::size_t width, double f,
                                  double g, double* sum, double* fractionSum,
                                  double* squaredFractionSum) {
    addTwoRows(first, second, width, f, g, sum, fractionSum, squaredFractionSum);
}
#endif

template <class T>
void addRowOnce(const T* samples, std::size_t width, double f, double* sum, double* fractionSum,
                double* squaredFractionSum) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2()) {
        addRowAvx2(samples, width, f, sum, fractionSum, squaredFractionSum);
        return;
    }
#endif
    addRow(samples, width, f, sum, fractionSum, squaredFractionSum);
}

template <class T>
void addTwoRowsOnce(const T* first, const T* second, std::size_t width, double f, double g,
                    double* sum, double* fractionSum, double* squaredFractionSum) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2()) {
        addTwoRowsAvx2(first, second, width, f, g, sum, fractionSum, squaredFractionSum);
        return;
    }
#endif
    addTwoRows(first, second, width, f, g, sum, fractionSum, squaredFractionSum);
}

} // namespace

LinearRowGroups::Phase& LinearRowGroups::phaseFor(long long whole, int oversample,
                                                  std::size_t width, long long& columns) {
    if (width != m_width || m_phases.size() != std::size_t(oversample)) {
        // A builder's rows all have its frames' width: this is its first row.
        m_width = width;
        m_phases.assign(std::size_t(oversample), Phase{});
        for (Phase& phase : m_phases) {
            for (auto* sums : {&phase.sum, &phase.fractionSum, &phase.squaredFractionSum})
                sums->assign(width + 1, 0.0);
            for (auto* steps : {&phase.rowSteps, &phase.fractionSteps, &phase.squaredFractionSteps})
                steps->assign(width + 2, 0.0);
        }
    }
    const PhasePlacement placed = phasePlacement(whole, oversample);
    columns = placed.columns;
    return m_phases[std::size_t(placed.phase)];
}

template <class T> void LinearRowGroups::addSingle(Phase& phase, const Placed& row) {
    const ColumnRange range = movedColumns(row.columns, m_width);
    if (range.from >= range.to)
        return;
    const T* samples = static_cast<const T*>(row.samples) + (range.from + row.columns);
    const auto from = std::size_t(range.from), count = std::size_t(range.to - range.from);
    addRowOnce(samples, count, row.fraction, phase.sum.data() + from,
               phase.fractionSum.data() + from, phase.squaredFractionSum.data() + from);
    const double f = row.fraction;
    phase.rowSteps[from] += 1;
    phase.rowSteps[std::size_t(range.to)] -= 1;
    phase.fractionSteps[from] += f;
    phase.fractionSteps[std::size_t(range.to)] -= f;
    phase.squaredFractionSteps[from] += f * f;
    phase.squaredFractionSteps[std::size_t(range.to)] -= f * f;
    phase.empty = false;
}

// Two rows of one phase: together over the columns both reach, each by
// itself over the columns only it reaches.
template <class T>
void LinearRowGroups::addPair(Phase& phase, const Placed& first, const Placed& second) {
    const ColumnRange a = movedColumns(first.columns, m_width);
    const ColumnRange b = movedColumns(second.columns, m_width);
    const long long from = std::max(a.from, b.from), to = std::min(a.to, b.to);
    if (from >= to) {
        addSingle<T>(phase, first);
        addSingle<T>(phase, second);
        return;
    }
    auto alone = [&](const Placed& row, long long left, long long right) {
        if (left >= right)
            return;
        const T* samples = static_cast<const T*>(row.samples) + (left + row.columns);
        addRowOnce(samples, std::size_t(right - left), row.fraction, phase.sum.data() + left,
                   phase.fractionSum.data() + left, phase.squaredFractionSum.data() + left);
    };
    alone(first, a.from, from);
    alone(first, to, a.to);
    alone(second, b.from, from);
    alone(second, to, b.to);
    addTwoRowsOnce(static_cast<const T*>(first.samples) + (from + first.columns),
                   static_cast<const T*>(second.samples) + (from + second.columns),
                   std::size_t(to - from), first.fraction, second.fraction, phase.sum.data() + from,
                   phase.fractionSum.data() + from, phase.squaredFractionSum.data() + from);
    for (const auto& [row, range] : {std::pair{&first, a}, std::pair{&second, b}}) {
        const double f = row->fraction;
        phase.rowSteps[std::size_t(range.from)] += 1;
        phase.rowSteps[std::size_t(range.to)] -= 1;
        phase.fractionSteps[std::size_t(range.from)] += f;
        phase.fractionSteps[std::size_t(range.to)] -= f;
        phase.squaredFractionSteps[std::size_t(range.from)] += f * f;
        phase.squaredFractionSteps[std::size_t(range.to)] -= f * f;
    }
    phase.empty = false;
}

template <class T> void LinearRowGroups::addHeldRow() {
    Phase* phase = m_heldPhase;
    m_heldPhase = nullptr;
    addSingle<T>(*phase, m_held);
}

void LinearRowGroups::addHeld() {
    if (m_heldPhase)
        m_addHeld(*this);
}

template <class T>
void LinearRowGroups::add(std::span<const T> row, BinPlacement placement, bool firstOfPair,
                          int oversample) {
    static_assert(std::is_unsigned_v<T>, "the variance is linear in counts that are never below 0");
    long long columns = 0;
    Phase& phase = phaseFor(placement.whole, oversample, row.size(), columns);
    const Placed placed{row.data(), columns, placement.fraction};
    if (firstOfPair) {
        addHeld();
        m_held = placed;
        m_heldPhase = &phase;
        m_heldSampleSize = sizeof(T);
        m_addHeld = [](LinearRowGroups& groups) { groups.addHeldRow<T>(); };
    } else if (m_heldPhase == &phase && m_heldSampleSize == sizeof(T)) {
        m_heldPhase = nullptr;
        addPair<T>(phase, m_held, placed);
    } else {
        addHeld();
        addSingle<T>(phase, placed);
    }
}

void LinearRowGroups::depositPhase(Phase& phase, int r, int oversample, const NoiseModel& noise,
                                   std::span<double> counts, std::span<double> variance) {
    const int k = oversample;
    const double perBin = 1.0 / k, share = perBin * perBin;
    const double g = noise.gain, r2 = noise.readNoise * noise.readNoise;
    const long long bins = (long long)counts.size();
    double rows = 0, fractions = 0, squaredFractions = 0; // covering the column
    auto depositColumn = [&](std::size_t c, auto&& add) {
        rows += phase.rowSteps[c];
        fractions += phase.fractionSteps[c];
        squaredFractions += phase.squaredFractionSteps[c];
        // Column c's first bin, as depositRow places a pixel moved onto it
        // by a row placed r bins to the left.
        const long long first = (long long)c * k - r - 1;
        const double s0 = phase.sum[c], s1 = phase.fractionSum[c], s2 = phase.squaredFractionSum[c];
        // Sums of the pixels' variance g v + r^2, times 1, f and f^2.
        const double v0 = g * s0 + r2 * rows;
        const double v1 = g * s1 + r2 * fractions;
        const double v2 = g * s2 + r2 * squaredFractions;
        add(first, s1 * perBin, v2 * share);
        for (int q = 1; q < k; ++q)
            add(first + q, s0 * perBin, v0 * share);
        add(first + k, (s0 - s1) * perBin, (v0 - 2 * v1 + v2) * share);
    };
    auto checked = [&](long long b, double c, double v) {
        addToBin(counts, b, c);
        addToBin(variance, b, v);
    };
    auto unchecked = [&](long long b, double c, double v) {
        counts[std::size_t(b)] += c;
        variance[std::size_t(b)] += v;
    };
    // The columns whose K + 1 bins all lie on the grid: first >= 0 and
    // first + k < bins.
    const long long columns = (long long)phase.sum.size();
    const long long from = std::clamp(floorDivide(r + k, k), 0LL, columns);
    const long long to = std::clamp(floorDivide(bins - 1 - k + r + 1, k) + 1, from, columns);
    for (long long c = 0; c < from; ++c)
        depositColumn(std::size_t(c), checked);
    for (long long c = from; c < to; ++c)
        depositColumn(std::size_t(c), unchecked);
    for (long long c = to; c < columns; ++c)
        depositColumn(std::size_t(c), checked);
    for (auto* values : {&phase.sum, &phase.fractionSum, &phase.squaredFractionSum, &phase.rowSteps,
                         &phase.fractionSteps, &phase.squaredFractionSteps})
        std::fill(values->begin(), values->end(), 0.0);
    phase.empty = true;
}

void LinearRowGroups::depositInto(int oversample, const NoiseModel& noise, std::span<double> counts,
                                  std::span<double> variance) {
    addHeld();
    for (std::size_t r = 0; r < m_phases.size(); ++r)
        if (!m_phases[r].empty)
            depositPhase(m_phases[r], int(r), oversample, noise, counts, variance);
}

#define ROWSHIFT_LINEAR_GROUPS(T)                                                                  \
    template void LinearRowGroups::add(std::span<const T>, BinPlacement, bool, int);
ROWSHIFT_LINEAR_GROUPS(std::uint8_t)
ROWSHIFT_LINEAR_GROUPS(std::uint16_t)
ROWSHIFT_LINEAR_GROUPS(std::uint32_t)
#undef ROWSHIFT_LINEAR_GROUPS

} // namespace rowshift
