#include "spectrum/SharedScore.h"

#include "spectrum/ProfileSignificance.h"

#include <algorithm>
#include <cmath>

namespace rowshift {

namespace {

// Significance within the noise band counts for nothing, beyond
// SignificantFeature for no more: (|z| - band) clipped to 0 ..
// SignificantFeature - band, with z's sign. Only bins between the two still
// carry the noise of their profile.
void clip(std::span<const double> significance, std::vector<double>& values,
          std::vector<double>& noise) {
    values.resize(significance.size());
    noise.resize(significance.size());
    for (std::size_t i = 0; i < significance.size(); ++i) {
        const double z = significance[i], size = std::abs(z);
        values[i] =
            std::copysign(std::clamp(size - NoiseBand, 0.0, SignificantFeature - NoiseBand), z);
        noise[i] = size > NoiseBand && size < SignificantFeature ? 1.0 : 0.0;
    }
}

std::vector<double> groupSums(const std::vector<double>& values, int group) {
    std::vector<double> sums(values.size() / std::size_t(group), 0.0);
    for (std::size_t i = 0; i < sums.size() * std::size_t(group); ++i)
        sums[i / std::size_t(group)] += values[i];
    return sums;
}

} // namespace

SharedScore::SharedScore(std::span<const double> referenceSignificance,
                         std::span<const double> profileSignificance, SampleRange region,
                         bool wholeProfile)
    : m_region(region), m_wholeProfile(wholeProfile) {
    clip(referenceSignificance, m_t, m_tNoise);
    clip(profileSignificance, m_f, m_fNoise);
    m_fSquares.assign(m_f.size() + 1, 0.0);
    for (std::size_t i = 0; i < m_f.size(); ++i)
        m_fSquares[i + 1] = m_fSquares[i] + m_f[i] * m_f[i];
    for (int x = region.from; x <= region.to; ++x)
        m_templateEnergy += m_t[std::size_t(x)] * m_t[std::size_t(x)];
}

SharedScore SharedScore::grouped(int group) const {
    SharedScore coarse;
    coarse.m_wholeProfile = m_wholeProfile;
    coarse.m_t = groupSums(m_t, group);
    coarse.m_tNoise = groupSums(m_tNoise, group);
    coarse.m_f = groupSums(m_f, group);
    coarse.m_fNoise = groupSums(m_fNoise, group);
    const int last = std::max(0, int(coarse.m_f.size()) - 1);
    coarse.m_region = {std::min(m_region.from / group, last), std::min(m_region.to / group, last)};
    coarse.m_fSquares.assign(coarse.m_f.size() + 1, 0.0);
    for (std::size_t i = 0; i < coarse.m_f.size(); ++i)
        coarse.m_fSquares[i + 1] = coarse.m_fSquares[i] + coarse.m_f[i] * coarse.m_f[i];
    for (int x = coarse.m_region.from; x <= coarse.m_region.to; ++x)
        coarse.m_templateEnergy += coarse.m_t[std::size_t(x)] * coarse.m_t[std::size_t(x)];
    return coarse;
}

SampleRange SharedScore::usableLags() const {
    const int n = size();
    const int needed = std::max(2, (m_region.size() + 1) / 2);
    auto overlap = [&](int lag) {
        return std::min(m_region.to, n - 1 - lag) - std::max(m_region.from, -lag) + 1;
    };
    SampleRange lags{0, 0};
    while (overlap(lags.from - 1) >= needed)
        --lags.from;
    while (overlap(lags.to + 1) >= needed)
        ++lags.to;
    return lags;
}

double SharedScore::profileEnergy(int lag) const {
    if (m_wholeProfile)
        return m_fSquares.back();
    const int from = std::max(m_region.from + lag, 0);
    const int to = std::min(m_region.to + lag, size() - 1);
    return to < from ? 0.0 : m_fSquares[std::size_t(to + 1)] - m_fSquares[std::size_t(from)];
}

double SharedScore::score(int lag) const {
    const int from = std::max(m_region.from, -lag);
    const int to = std::min(m_region.to, size() - 1 - lag);
    double sum = 0;
    const double* t = m_t.data();
    const double* f = m_f.data() + lag;
    for (int x = from; x <= to; ++x)
        sum += t[x] * f[x];
    const double norm = std::sqrt(m_templateEnergy * profileEnergy(lag));
    return norm > 0 ? sum / norm : 0.0;
}

double SharedScore::differenceNoise(int a, int b) const {
    const double normA = std::sqrt(m_templateEnergy * profileEnergy(a));
    const double normB = std::sqrt(m_templateEnergy * profileEnergy(b));
    const double wa = normA > 0 ? 1 / normA : 0.0, wb = normB > 0 ? 1 / normB : 0.0;
    const int n = size();
    auto templateAt = [&](int x) {
        return x >= m_region.from && x <= m_region.to ? m_t[std::size_t(x)] : 0.0;
    };
    auto profileAt = [&](int y) { return y >= 0 && y < n ? m_f[std::size_t(y)] : 0.0; };
    double variance = 0;
    // The profile's noise at bin y reaches both scores through the template
    // bins y - a and y - b ...
    for (int y = 0; y < n; ++y) {
        if (m_fNoise[std::size_t(y)] == 0)
            continue;
        const double d = wa * templateAt(y - a) - wb * templateAt(y - b);
        variance += d * d * m_fNoise[std::size_t(y)];
    }
    // ... and the reference's at x through the profile bins x + a and x + b.
    for (int x = m_region.from; x <= m_region.to; ++x) {
        if (m_tNoise[std::size_t(x)] == 0)
            continue;
        const double d = wa * profileAt(x + a) - wb * profileAt(x + b);
        variance += d * d * m_tNoise[std::size_t(x)];
    }
    return std::sqrt(variance);
}

} // namespace rowshift
