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

double energyOf(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v * v;
    return sum;
}

} // namespace

SharedScore::SharedScore(std::span<const double> referenceSignificance,
                         std::span<const double> profileSignificance) {
    clip(referenceSignificance, m_t, m_tNoise);
    clip(profileSignificance, m_f, m_fNoise);
    m_referenceEnergy = energyOf(m_t);
    m_profileEnergy = energyOf(m_f);
}

SharedScore SharedScore::grouped(int group) const {
    SharedScore coarse;
    coarse.m_t = groupSums(m_t, group);
    coarse.m_tNoise = groupSums(m_tNoise, group);
    coarse.m_f = groupSums(m_f, group);
    coarse.m_fNoise = groupSums(m_fNoise, group);
    coarse.m_referenceEnergy = energyOf(coarse.m_t);
    coarse.m_profileEnergy = energyOf(coarse.m_f);
    return coarse;
}

SampleRange SharedScore::usableLags() const {
    // Lags where fewer than half the bins overlap are never tried: a
    // handful of bins match well by chance.
    const int n = size();
    const int reach = std::max(0, n - std::max(2, (n + 1) / 2));
    return {-reach, reach};
}

double SharedScore::score(int lag) const {
    const int n = size();
    const int from = std::max(0, -lag), to = std::min(n - 1, n - 1 - lag);
    double sum = 0;
    const double* t = m_t.data();
    const double* f = m_f.data() + lag;
    for (int x = from; x <= to; ++x)
        sum += t[x] * f[x];
    const double norm = std::sqrt(m_referenceEnergy * m_profileEnergy);
    return norm > 0 ? sum / norm : 0.0;
}

double SharedScore::differenceNoise(int a, int b) const {
    const double norm = std::sqrt(m_referenceEnergy * m_profileEnergy);
    if (!(norm > 0))
        return 0;
    const int n = size();
    auto referenceAt = [&](int x) { return x >= 0 && x < n ? m_t[std::size_t(x)] : 0.0; };
    auto profileAt = [&](int y) { return y >= 0 && y < n ? m_f[std::size_t(y)] : 0.0; };
    double variance = 0;
    for (int i = 0; i < n; ++i) {
        // The profile's noise at bin i reaches both scores through the
        // reference's bins i - a and i - b, and the reference's at bin i
        // through the profile's bins i + a and i + b.
        const double viaReference = referenceAt(i - a) - referenceAt(i - b);
        const double viaProfile = profileAt(i + a) - profileAt(i + b);
        variance += viaReference * viaReference * m_fNoise[std::size_t(i)] +
                    viaProfile * viaProfile * m_tNoise[std::size_t(i)];
    }
    return std::sqrt(variance) / norm;
}

} // namespace rowshift
