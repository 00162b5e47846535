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

#ifdef ROWSHIFT_HAS_AVX2_BUILD
template <class T>
ROWSHIFT_AVX2 void addSamplesAvx2(const T* samples, std::size_t count, std::uint32_t* sum) {
    addSamples(samples, count, sum);
}
#endif

} // namespace

template <class T>
void RowGroups::add(std::span<const T> row, long long whole, int oversample,
                    std::span<double> counts) {
    static_assert(sizeof(T) <= 2 && std::is_unsigned_v<T>);
    if (row.size() != m_width || m_phases.size() != std::size_t(oversample)) {
        // A builder's rows all have its frames' width: this is its first row.
        m_width = row.size();
        m_phases.assign(std::size_t(oversample), Phase{std::vector<std::uint32_t>(m_width + 1), 0});
    }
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

} // namespace rowshift
