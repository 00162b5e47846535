#include "spectrum/LinearRowGroups.h"

#include "common/Avx2.h"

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

} // namespace

template <class T> void LinearRowGroups::addSingleRow(const T* row, double f) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2()) {
        addRowAvx2(row, m_sum.size(), f, m_sum.data(), m_fractionSum.data(),
                   m_squaredFractionSum.data());
        return;
    }
#endif
    addRow(row, m_sum.size(), f, m_sum.data(), m_fractionSum.data(), m_squaredFractionSum.data());
}

template <class T> void LinearRowGroups::addHeldRow() {
    const T* row = static_cast<const T*>(m_held);
    m_held = nullptr;
    addSingleRow(row, m_heldFraction);
}

void LinearRowGroups::addHeld() {
    if (m_held)
        m_addHeld(*this);
}

template <class T>
void LinearRowGroups::add(std::span<const T> row, BinPlacement placement, bool firstOfPair,
                          int oversample, const NoiseModel& noise, std::span<double> counts,
                          std::span<double> variance) {
    static_assert(std::is_unsigned_v<T>, "the variance is linear in counts that are never below 0");
    if (m_rows > 0 && (placement.whole != m_whole || row.size() != m_sum.size()))
        depositInto(oversample, noise, counts, variance);
    if (m_sum.size() != row.size()) {
        m_sum.assign(row.size(), 0.0);
        m_fractionSum.assign(row.size(), 0.0);
        m_squaredFractionSum.assign(row.size(), 0.0);
    }
    m_whole = placement.whole;
    const double f = placement.fraction;
    // Rows are added two at a time where the caller pairs them: the first
    // is held until the second.
    if (firstOfPair) {
        addHeld();
        m_held = row.data();
        m_heldFraction = f;
        m_addHeld = [](LinearRowGroups& groups) { groups.addHeldRow<T>(); };
    } else if (!m_held) {
        addSingleRow(row.data(), f);
    } else {
        const T* held = static_cast<const T*>(m_held);
        m_held = nullptr;
#ifdef ROWSHIFT_HAS_AVX2_BUILD
        if (processorHasAvx2())
            addTwoRowsAvx2(held, row.data(), row.size(), m_heldFraction, f, m_sum.data(),
                           m_fractionSum.data(), m_squaredFractionSum.data());
        else
#endif
            addTwoRows(held, row.data(), row.size(), m_heldFraction, f, m_sum.data(),
                       m_fractionSum.data(), m_squaredFractionSum.data());
    }
    ++m_rows;
    m_fractions += f;
    m_squaredFractions += f * f;
}

void LinearRowGroups::depositInto(int oversample, const NoiseModel& noise, std::span<double> counts,
                                  std::span<double> variance) {
    if (m_rows == 0)
        return;
    addHeld();
    const int k = oversample;
    const double perBin = 1.0 / k, share = perBin * perBin;
    const double g = noise.gain, r2 = noise.readNoise * noise.readNoise;
    const double n = m_rows;
    const long long bins = (long long)counts.size();
    auto depositColumn = [&](std::size_t j, auto&& add) {
        // Pixel j's left edge lands in bin `first`, as depositRow places it.
        const long long first = (long long)j * k - m_whole - 1;
        const double s0 = m_sum[j], s1 = m_fractionSum[j], s2 = m_squaredFractionSum[j];
        // Sums of the pixels' variance g v + r^2, times 1, f and f^2.
        const double v0 = g * s0 + r2 * n;
        const double v1 = g * s1 + r2 * m_fractions;
        const double v2 = g * s2 + r2 * m_squaredFractions;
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
    const long long width = (long long)m_sum.size();
    const long long from = std::clamp((m_whole + 1 + k - 1) / k, 0LL, width);
    const long long to = std::clamp((bins - 1 + m_whole + 1) / k, from, width); // exclusive
    for (long long j = 0; j < from; ++j)
        depositColumn(std::size_t(j), checked);
    for (long long j = from; j < to; ++j)
        depositColumn(std::size_t(j), unchecked);
    for (long long j = to; j < width; ++j)
        depositColumn(std::size_t(j), checked);
    std::fill(m_sum.begin(), m_sum.end(), 0.0);
    std::fill(m_fractionSum.begin(), m_fractionSum.end(), 0.0);
    std::fill(m_squaredFractionSum.begin(), m_squaredFractionSum.end(), 0.0);
    m_rows = 0;
    m_fractions = m_squaredFractions = 0;
}

#define ROWSHIFT_LINEAR_GROUPS(T)                                                                  \
    template void LinearRowGroups::add(std::span<const T>, BinPlacement, bool, int,                \
                                       const NoiseModel&, std::span<double>, std::span<double>);
ROWSHIFT_LINEAR_GROUPS(std::uint8_t)
ROWSHIFT_LINEAR_GROUPS(std::uint16_t)
ROWSHIFT_LINEAR_GROUPS(std::uint32_t)
#undef ROWSHIFT_LINEAR_GROUPS

} // namespace rowshift
