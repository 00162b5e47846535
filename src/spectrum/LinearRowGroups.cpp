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

// Two pairs of rows that reach the same columns, each pair summed as
// addTwoRows sums it and added in turn: the sums round as they would pair by
// pair, but are read and written once for the four rows.
template <class T>
[[gnu::always_inline]] inline void addTwoPairs(const T* const* rows, std::size_t width,
                                               const double* fractions, double* sum,
                                               double* fractionSum, double* squaredFractionSum) {
    const double f = fractions[0], g = fractions[1], h = fractions[2], i = fractions[3];
    const double f2 = f * f, g2 = g * g, h2 = h * h, i2 = i * i;
    const T *a = rows[0], *b = rows[1], *c = rows[2], *d = rows[3];
    for (std::size_t x = 0; x < width; ++x) {
        const double v = double(a[x]), w = double(b[x]), u = double(c[x]), z = double(d[x]);
        sum[x] = (sum[x] + (v + w)) + (u + z);
        fractionSum[x] = (fractionSum[x] + (f * v + g * w)) + (h * u + i * z);
        squaredFractionSum[x] = (squaredFractionSum[x] + (f2 * v + g2 * w)) + (h2 * u + i2 * z);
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
template <class T>
ROWSHIFT_AVX2 void addTwoPairsAvx2(const T* const* rows, std::size_t width, const double* fractions,
                                   double* sum, double* fractionSum, double* squaredFractionSum) {
    addTwoPairs(rows, width, fractions, sum, fractionSum, squaredFractionSum);
}
#endif

#ifdef ROWSHIFT_HAS_AVX512_BUILD
// And for AVX-512, whose wider steps pay where the processor has them: on
// sums kept in the nearest cache (StretchAdder) these loops are bound by
// their arithmetic.
template <class T>
ROWSHIFT_AVX512 void addRowAvx512(const T* samples, std::size_t width, double f, double* sum,
                                  double* fractionSum, double* squaredFractionSum) {
    addRow(samples, width, f, sum, fractionSum, squaredFractionSum);
}
template <class T>
ROWSHIFT_AVX512 void addTwoRowsAvx512(const T* first, const T* second, std::size_t width, double f,
                                      double g, double* sum, double* fractionSum,
                                      double* squaredFractionSum) {
    addTwoRows(first, second, width, f, g, sum, fractionSum, squaredFractionSum);
}
template <class T>
ROWSHIFT_AVX512 void addTwoPairsAvx512(const T* const* rows, std::size_t width,
                                       const double* fractions, double* sum, double* fractionSum,
                                       double* squaredFractionSum) {
    addTwoPairs(rows, width, fractions, sum, fractionSum, squaredFractionSum);
}
#endif

// The column sums of one row, a pair of rows or two pairs over a run of
// columns, by the widest build this processor runs; the samples given are
// those moved onto the run's first column.
template <class T> struct StretchAdder {
    bool avx2 = false, avx512 = false;
    void single(const T* first, std::size_t width, double f, double* sum, double* fractionSum,
                double* squaredFractionSum) const {
#ifdef ROWSHIFT_HAS_AVX512_BUILD
        if (avx512) {
            addRowAvx512(first, width, f, sum, fractionSum, squaredFractionSum);
            return;
        }
#endif
#ifdef ROWSHIFT_HAS_AVX2_BUILD
        if (avx2) {
            addRowAvx2(first, width, f, sum, fractionSum, squaredFractionSum);
            return;
        }
#endif
        addRow(first, width, f, sum, fractionSum, squaredFractionSum);
    }
    void pair(const T* first, const T* second, std::size_t width, double f, double g, double* sum,
              double* fractionSum, double* squaredFractionSum) const {
#ifdef ROWSHIFT_HAS_AVX512_BUILD
        if (avx512) {
            addTwoRowsAvx512(first, second, width, f, g, sum, fractionSum, squaredFractionSum);
            return;
        }
#endif
#ifdef ROWSHIFT_HAS_AVX2_BUILD
        if (avx2) {
            addTwoRowsAvx2(first, second, width, f, g, sum, fractionSum, squaredFractionSum);
            return;
        }
#endif
        addTwoRows(first, second, width, f, g, sum, fractionSum, squaredFractionSum);
    }
    void twoPairs(const T* const* rows, std::size_t width, const double* fractions, double* sum,
                  double* fractionSum, double* squaredFractionSum) const {
#ifdef ROWSHIFT_HAS_AVX512_BUILD
        if (avx512) {
            addTwoPairsAvx512(rows, width, fractions, sum, fractionSum, squaredFractionSum);
            return;
        }
#endif
#ifdef ROWSHIFT_HAS_AVX2_BUILD
        if (avx2) {
            addTwoPairsAvx2(rows, width, fractions, sum, fractionSum, squaredFractionSum);
            return;
        }
#endif
        addTwoPairs(rows, width, fractions, sum, fractionSum, squaredFractionSum);
    }
};

// Columns summed a band at a time: the three sums of a band of every phase
// (3 x 8 bytes a column) stay in a core's first-level cache.
constexpr long long ColumnsPerPass = 512;
// Stretches held before they are summed: some tens of rows.
constexpr std::size_t StretchesHeld = 64;

} // namespace

std::size_t LinearRowGroups::phaseFor(long long whole, int oversample, std::size_t width,
                                      long long& columns) {
    if (width != m_width || m_phases.size() != std::size_t(oversample)) {
        // A builder's rows all have its frames' width: this is its first row
        // (nothing is held, but what would be goes onto the sums it was for).
        addHeld();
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
    return std::size_t(placed.phase);
}

void LinearRowGroups::addSteps(Phase& phase, const Placed& row, ColumnRange range) {
    const double f = row.fraction;
    phase.rowSteps[std::size_t(range.from)] += 1;
    phase.rowSteps[std::size_t(range.to)] -= 1;
    phase.fractionSteps[std::size_t(range.from)] += f;
    phase.fractionSteps[std::size_t(range.to)] -= f;
    phase.squaredFractionSteps[std::size_t(range.from)] += f * f;
    phase.squaredFractionSteps[std::size_t(range.to)] -= f * f;
    phase.empty = false;
}

void LinearRowGroups::addSingle(std::size_t phase, const Placed& row) {
    const ColumnRange range = movedColumns(row.columns, m_width);
    if (range.from >= range.to)
        return;
    m_stretches.push_back({phase, row, {}, false, range.from, range.to});
    addSteps(m_phases[phase], row, range);
}

// Two rows of one phase: together over the columns both reach, each by
// itself over the columns only it reaches.
void LinearRowGroups::addPair(std::size_t phase, const Placed& first, const Placed& second) {
    const ColumnRange a = movedColumns(first.columns, m_width);
    const ColumnRange b = movedColumns(second.columns, m_width);
    const long long from = std::max(a.from, b.from), to = std::min(a.to, b.to);
    if (from >= to) {
        addSingle(phase, first);
        addSingle(phase, second);
        return;
    }
    auto alone = [&](const Placed& row, long long left, long long right) {
        if (left < right)
            m_stretches.push_back({phase, row, {}, false, left, right});
    };
    alone(first, a.from, from);
    alone(first, to, a.to);
    alone(second, b.from, from);
    alone(second, to, b.to);
    m_stretches.push_back({phase, first, second, true, from, to});
    addSteps(m_phases[phase], first, a);
    addSteps(m_phases[phase], second, b);
}

template <class T> void LinearRowGroups::addStretches() {
    // Two pairs, one after the other, over the same columns of the same
    // phase: nothing comes between them on any of those columns.
    auto twoPairsAlike = [](const Stretch& a, const Stretch& b) {
        return a.pair && b.pair && a.phase == b.phase && a.from == b.from && a.to == b.to;
    };
    const StretchAdder<T> adder{processorHasAvx2(), processorHasAvx512()};
    const long long columns = (long long)m_width + 1;
    for (long long left = 0; left < columns; left += ColumnsPerPass) {
        const long long right = std::min(columns, left + ColumnsPerPass);
        for (std::size_t n = 0; n < m_stretches.size(); ++n) {
            const Stretch& stretch = m_stretches[n];
            const long long from = std::max(stretch.from, left), to = std::min(stretch.to, right);
            if (from >= to)
                continue;
            Phase& phase = m_phases[stretch.phase];
            const auto c = std::size_t(from), width = std::size_t(to - from);
            auto samples = [&](const Placed& row) {
                return static_cast<const T*>(row.samples) + (from + row.columns);
            };
            double* sums[] = {phase.sum.data() + c, phase.fractionSum.data() + c,
                              phase.squaredFractionSum.data() + c};
            if (n + 1 < m_stretches.size() && twoPairsAlike(stretch, m_stretches[n + 1])) {
                const Stretch& next = m_stretches[n + 1];
                const T* rows[] = {samples(stretch.first), samples(stretch.second),
                                   samples(next.first), samples(next.second)};
                const double fractions[] = {stretch.first.fraction, stretch.second.fraction,
                                            next.first.fraction, next.second.fraction};
                adder.twoPairs(rows, width, fractions, sums[0], sums[1], sums[2]);
                ++n;
            } else if (stretch.pair) {
                adder.pair(samples(stretch.first), samples(stretch.second), width,
                           stretch.first.fraction, stretch.second.fraction, sums[0], sums[1],
                           sums[2]);
            } else {
                adder.single(samples(stretch.first), width, stretch.first.fraction, sums[0],
                             sums[1], sums[2]);
            }
        }
    }
    m_stretches.clear();
}

void LinearRowGroups::addStretchesNow() {
    if (!m_stretches.empty())
        m_addStretches(*this);
}

void LinearRowGroups::addHeld() {
    if (m_holding) {
        m_holding = false;
        addSingle(m_heldPhase, m_held);
    }
    addStretchesNow();
}

template <class T>
void LinearRowGroups::add(std::span<const T> row, BinPlacement placement, bool firstOfPair,
                          int oversample) {
    static_assert(std::is_unsigned_v<T>, "the variance is linear in counts that are never below 0");
    if (m_sampleSize != sizeof(T)) {
        addHeld();
        m_sampleSize = sizeof(T);
        m_addStretches = [](LinearRowGroups& groups) { groups.addStretches<T>(); };
    }
    long long columns = 0;
    const std::size_t phase = phaseFor(placement.whole, oversample, row.size(), columns);
    const Placed placed{row.data(), columns, placement.fraction};
    if (firstOfPair) {
        if (m_holding)
            addSingle(m_heldPhase, m_held);
        m_held = placed;
        m_heldPhase = phase;
        m_holding = true;
    } else if (m_holding && m_heldPhase == phase) {
        m_holding = false;
        addPair(phase, m_held, placed);
    } else {
        if (m_holding) {
            m_holding = false;
            addSingle(m_heldPhase, m_held);
        }
        addSingle(phase, placed);
    }
    if (m_stretches.size() >= StretchesHeld)
        addStretchesNow();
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
