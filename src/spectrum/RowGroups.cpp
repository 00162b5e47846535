#include "spectrum/RowGroups.h"

#include "common/Avx2.h"
#include "spectrum/Rebinning.h"

#include <algorithm>

namespace rowshift {

namespace {

// 65536 rows of 16-bit samples still fit in 32 bits.
constexpr int MaxRowsPerGroup = 65536;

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
    auto [at, inserted] = m_byPlacement.try_emplace(whole, m_groups.size());
    if (inserted)
        m_groups.push_back({whole, std::vector<std::uint32_t>(row.size(), 0), 0, true});
    Group& group = m_groups[at->second];
    if (group.rows == MaxRowsPerGroup)
        deposit(group, oversample, counts);
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2())
        addSamplesAvx2(row.data(), row.size(), group.sum.data());
    else
#endif
        addSamples(row.data(), row.size(), group.sum.data());
    ++group.rows;
    group.empty = false;
}

void RowGroups::deposit(Group& group, int oversample, std::span<double> counts) {
    if (group.empty)
        return;
    depositRow<std::uint32_t>(group.sum, BinPlacement{group.whole, 0}, oversample, counts);
    std::fill(group.sum.begin(), group.sum.end(), 0u);
    group.rows = 0;
    group.empty = true;
}

void RowGroups::depositInto(int oversample, std::span<double> counts) {
    for (Group& group : m_groups)
        deposit(group, oversample, counts);
}

template void RowGroups::add(std::span<const std::uint8_t>, long long, int, std::span<double>);
template void RowGroups::add(std::span<const std::uint16_t>, long long, int, std::span<double>);

} // namespace rowshift
