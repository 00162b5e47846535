#include "spectrum/RowGroups.h"

#include "common/Avx2.h"
#include "spectrum/PhasePlacement.h"
#include "spectrum/Rebinning.h"

#include <algorithm>

namespace rowshift {

namespace {

// 65536 rows of 16-bit samples still fit in 32 bits.
constexpr int MaxRowsPerPhase = 65536;

template <class T>
[[gnu::always_inline]] inline void addSamples(const T* samples, std::size_t count,
                                              std::uint32_t* sum) {
    for (std::size_t x = 0; x < count; ++x)
        sum[x] += samples[x];
}

// Adds the samples and returns the highest of them, in one pass the
// compiler vectorises.
template <class T>
[[gnu::always_inline]] inline T addSamplesHighest(const T* samples, std::size_t count,
                                                  std::uint32_t* sum) {
    T highest = 0;
    for (std::size_t x = 0; x < count; ++x) {
        sum[x] += samples[x];
        highest = std::max(highest, samples[x]);
    }
    return highest;
}

template <class T> [[gnu::always_inline]] inline T highestOf(const T* samples, std::size_t count) {
    T highest = 0;
    for (std::size_t x = 0; x < count; ++x)
        highest = std::max(highest, samples[x]);
    return highest;
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
template <class T>
ROWSHIFT_AVX2 void addSamplesAvx2(const T* samples, std::size_t count, std::uint32_t* sum) {
    addSamples(samples, count, sum);
}
// The baseline build has no maximum of unsigned 16-bit lanes.
template <class T>
ROWSHIFT_AVX2 T addSamplesHighestAvx2(const T* samples, std::size_t count, std::uint32_t* sum) {
    return addSamplesHighest(samples, count, sum);
}
template <class T> ROWSHIFT_AVX2 T highestOfAvx2(const T* samples, std::size_t count) {
    return highestOf(samples, count);
}
#endif

template <class T> T addedHighest(const T* samples, std::size_t count, std::uint32_t* sum) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2())
        return addSamplesHighestAvx2(samples, count, sum);
#endif
    return addSamplesHighest(samples, count, sum);
}

template <class T> T highest(const T* samples, std::size_t count) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2())
        return highestOfAvx2(samples, count);
#endif
    return highestOf(samples, count);
}

// Takes back samples added: unsigned sums wrap, so this is exact even
// where the adding wrapped.
template <class T> void subtractSamples(const T* samples, std::size_t count, std::uint32_t* sum) {
    for (std::size_t x = 0; x < count; ++x)
        sum[x] -= samples[x];
}

} // namespace

template <class T>
void RowGroups::add(std::span<const T> row, long long whole, int oversample,
                    std::span<double> counts) {
    static_assert(sizeof(T) <= 2 && std::is_unsigned_v<T>);
    prepareFor(row.size(), oversample);
    const PhasePlacement placed = phasePlacement(whole, oversample);
    Phase& phase = m_phases[std::size_t(placed.phase)];
    if (phase.rows == MaxRowsPerPhase)
        deposit(phase, placed.phase, oversample, counts);
    const ColumnRange range = movedColumns(placed.columns, m_width);
    if (range.from < range.to) {
        const T* samples = row.data() + (range.from + placed.columns);
        std::uint32_t* sum = phase.sum.data() + range.from;
        const auto count = std::size_t(range.to - range.from);
#ifdef ROWSHIFT_HAS_AVX2_BUILD
        if (processorHasAvx2())
            addSamplesAvx2(samples, count, sum);
        else
#endif
            addSamples(samples, count, sum);
    }
    ++phase.rows;
}

template <class T>
bool RowGroups::addBelow(std::span<const T> row, long long whole, int oversample,
                         std::span<double> counts, std::uint32_t top) {
    static_assert(sizeof(T) <= 2 && std::is_unsigned_v<T>);
    prepareFor(row.size(), oversample);
    const PhasePlacement placed = phasePlacement(whole, oversample);
    const ColumnRange range = movedColumns(placed.columns, m_width);
    // The samples that land off the grid are added to nothing, but a
    // saturated one among them still sends the row to be masked.
    std::size_t onFrom = 0, onTo = 0; // the samples that land on it
    if (range.from < range.to) {
        onFrom = std::size_t(range.from + placed.columns);
        onTo = std::size_t(range.to + placed.columns);
    }
    if (std::uint32_t(highest(row.data(), onFrom)) >= top ||
        std::uint32_t(highest(row.data() + onTo, row.size() - onTo)) >= top)
        return false;
    Phase& phase = m_phases[std::size_t(placed.phase)];
    if (phase.rows == MaxRowsPerPhase)
        deposit(phase, placed.phase, oversample, counts);
    if (onFrom < onTo) {
        std::uint32_t* sum = phase.sum.data() + range.from;
        if (std::uint32_t(addedHighest(row.data() + onFrom, onTo - onFrom, sum)) >= top) {
            subtractSamples(row.data() + onFrom, onTo - onFrom, sum);
            return false;
        }
    }
    ++phase.rows;
    return true;
}

void RowGroups::prepareFor(std::size_t width, int oversample) {
    // A builder's rows all have its frames' width: this is its first row.
    if (width == m_width && m_phases.size() == std::size_t(oversample))
        return;
    m_width = width;
    m_phases.assign(std::size_t(oversample), Phase{std::vector<std::uint32_t>(m_width + 1), 0});
}

void RowGroups::deposit(Phase& phase, int r, int oversample, std::span<double> counts) {
    if (phase.rows == 0)
        return;
    // With one bin per column the phase is 0 and column `width` lands off
    // the grid; depositRow then takes a row the grid's width.
    const std::size_t columns = oversample == 1 ? m_width : m_width + 1;
    depositRow<std::uint32_t>(std::span<const std::uint32_t>(phase.sum.data(), columns),
                              BinPlacement{r, 0}, oversample, counts);
    std::fill(phase.sum.begin(), phase.sum.end(), 0u);
    phase.rows = 0;
}

void RowGroups::depositInto(int oversample, std::span<double> counts) {
    for (std::size_t r = 0; r < m_phases.size(); ++r)
        deposit(m_phases[r], int(r), oversample, counts);
}

template void RowGroups::add(std::span<const std::uint8_t>, long long, int, std::span<double>);
template void RowGroups::add(std::span<const std::uint16_t>, long long, int, std::span<double>);
template bool RowGroups::addBelow(std::span<const std::uint8_t>, long long, int, std::span<double>,
                                  std::uint32_t);
template bool RowGroups::addBelow(std::span<const std::uint16_t>, long long, int, std::span<double>,
                                  std::uint32_t);

} // namespace rowshift
