#include "find/TraceMeasure.h"

#include "find/ColumnSums.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int MaxCentroidSteps = 50;
// How many of the strongest bands are tried as the start of the trace.
constexpr std::size_t StartCandidates = 8;
constexpr double CentroidTolerance = 1e-5;
// What the feature is taken to be wide when its width cannot be measured.
constexpr double FallbackFwhm = 3;
constexpr double Fwhm = 2.3548200450309493; // per standard deviation of a Gaussian

struct Band {
    int firstPixelRow = 0;
    int rowCount = 0;
    double y = 0; // the mean height of its rows
    SampleRange heights;
};

std::vector<Band> bandsOf(const Frame& frame, SampleRange rows, int bin) {
    std::vector<Band> bands;
    for (int low = rows.from; low <= rows.to; low += bin) {
        const int high = std::min(low + bin - 1, rows.to);
        bands.push_back(
            {frame.height() - 1 - high, high - low + 1, (low + high) / 2.0, {low, high}});
    }
    return bands;
}

// A band's profile over the columns around `centre`, the feature made
// positive and the background taken off.
struct LocalProfile {
    int firstColumn = 0;
    std::vector<double> values;
    double noise = 0; // of one sample

    double at(int column) const { return values[std::size_t(column - firstColumn)]; }
    int lastColumn() const { return firstColumn + int(values.size()) - 1; }
};

LocalProfile localProfile(const Frame& frame, const Band& band, double centre, int halfWidth,
                          SampleRange columns, bool bright) {
    LocalProfile local;
    const int middle = int(std::lround(centre));
    local.firstColumn = std::clamp(middle - halfWidth, columns.from, columns.to);
    const int last = std::clamp(middle + halfWidth, columns.from, columns.to);
    local.values.resize(std::size_t(last - local.firstColumn + 1));
    bandProfile(frame, band.firstPixelRow, band.rowCount, local.firstColumn, local.values);
    const double background = medianOf(local.values);
    for (double& value : local.values)
        value = bright ? value - background : background - value;
    local.noise = differenceNoise(local.values);
    return local;
}

// The column of the largest value within `reach` of `centre`.
int highestNear(const LocalProfile& local, double centre, int reach) {
    const int from = std::max(local.firstColumn, int(std::floor(centre)) - reach);
    const int to = std::min(local.lastColumn(), int(std::ceil(centre)) + reach);
    int best = std::clamp(int(std::lround(centre)), local.firstColumn, local.lastColumn());
    for (int j = from; j <= to; ++j)
        if (local.at(j) > local.at(best))
            best = j;
    return best;
}

// The feature's excess summed within a FWHM of x, against the noise of that
// sum.
double signalToNoise(const LocalProfile& local, double x, double fwhm) {
    double sum = 0;
    int count = 0;
    for (int j = int(std::ceil(x - fwhm)); j <= int(std::floor(x + fwhm)); ++j)
        if (j >= local.firstColumn && j <= local.lastColumn()) {
            sum += local.at(j);
            ++count;
        }
    if (count == 0 || sum <= 0)
        return 0;
    if (local.noise <= 0)
        return std::numeric_limits<double>::infinity();
    return sum / (local.noise * std::sqrt(double(count)));
}

class Tracker {
public:
    Tracker(const Frame& frame, const TraceSettings& settings)
        : m_frame(frame), m_settings(settings),
          m_bands(bandsOf(frame, settings.rows, settings.bin)) {}

    MeasuredTrace run() {
        MeasuredTrace trace;
        trace.bandCount = int(m_bands.size());
        const std::vector<std::size_t> candidates = startCandidates();
        m_fwhm = featureFwhm(candidates.front());
        m_positions.assign(m_bands.size(), std::nullopt);
        // The trace starts from the first candidate where the feature can be
        // measured; where none can, nothing is measured.
        for (const std::size_t start : candidates) {
            m_positions[start] = measure(m_bands[start], m_settings.startColumn, reach() + 2);
            if (m_positions[start]) {
                follow(start, +1);
                follow(start, -1);
                break;
            }
        }
        trace.lineFwhm = m_fwhm;
        for (std::size_t b = 0; b < m_bands.size(); ++b) {
            if (m_positions[b]) {
                trace.points.push_back({m_bands[b].y, *m_positions[b], true});
            } else if (!trace.weakRows.empty() &&
                       trace.weakRows.back().to + 1 == m_bands[b].heights.from) {
                trace.weakRows.back().to = m_bands[b].heights.to;
            } else {
                trace.weakRows.push_back(m_bands[b].heights);
            }
        }
        return trace;
    }

private:
    // Bands are measured over this many columns either side of the expected
    // position: room for the background beside the feature.
    int halfWidth() const { return int(std::ceil(3 * m_fwhm)) + 8; }
    // How far from the expected position the feature may have moved.
    int reach() const { return int(std::ceil(m_fwhm)) + 2; }

    // The bands where the feature stands out most at the column sum's peak,
    // best first (a few of them): there the trace is certainly the main
    // feature's.
    std::vector<std::size_t> startCandidates() const {
        std::vector<std::pair<double, std::size_t>> ranked;
        for (std::size_t b = 0; b < m_bands.size(); ++b) {
            const LocalProfile local = localProfile(m_frame, m_bands[b], m_settings.startColumn, 12,
                                                    m_settings.columns, m_settings.bright);
            ranked.emplace_back(-signalToNoise(local, m_settings.startColumn, 1.5), b);
        }
        const std::size_t count = std::min<std::size_t>(ranked.size(), StartCandidates);
        std::partial_sort(ranked.begin(), ranked.begin() + std::ptrdiff_t(count), ranked.end());
        std::vector<std::size_t> best;
        for (std::size_t i = 0; i < count; ++i)
            best.push_back(ranked[i].second);
        return best;
    }

    // The feature's FWHM across the bands around the start, summed so that
    // faint data still shows its width.
    double featureFwhm(std::size_t start) const {
        const std::size_t from = start >= 4 ? start - 4 : 0;
        const std::size_t to = std::min(m_bands.size() - 1, start + 4);
        Band summed = m_bands[to];
        summed.rowCount =
            m_bands[from].firstPixelRow + m_bands[from].rowCount - summed.firstPixelRow;
        const LocalProfile local = localProfile(m_frame, summed, m_settings.startColumn, 40,
                                                m_settings.columns, m_settings.bright);
        const int peak = highestNear(local, m_settings.startColumn, 3);
        const double fwhm = peakFwhm(local.values, peak - local.firstColumn, 0);
        return std::isfinite(fwhm) ? std::clamp(fwhm, 1.0, 40.0) : FallbackFwhm;
    }

    std::optional<double> measure(const Band& band, double expected, int reach) const {
        const LocalProfile local = localProfile(m_frame, band, expected, halfWidth(),
                                                m_settings.columns, m_settings.bright);
        const int peak = highestNear(local, expected, reach);
        const double sigma = std::max(m_fwhm / Fwhm, 1.0);
        const auto found = weightedCentroid(local.values, peak - local.firstColumn, sigma);
        if (!found)
            return std::nullopt;
        const double x = local.firstColumn + *found;
        if (std::abs(x - expected) > reach + m_fwhm || x < m_settings.columns.from ||
            x > m_settings.columns.to)
            return std::nullopt;
        if (signalToNoise(local, x, m_fwhm) < MinimumBandSnr)
            return std::nullopt;
        return x;
    }

    // Measures the bands from start onwards in direction step, each where
    // the ones before it say the feature should be.
    void follow(std::size_t start, int step) {
        std::optional<std::size_t> previous = start, beforePrevious;
        for (auto b = std::ptrdiff_t(start) + step; b >= 0 && b < std::ptrdiff_t(m_bands.size());
             b += step) {
            const std::size_t p = *previous;
            double expected = *m_positions[p];
            if (beforePrevious) {
                const double slope = (*m_positions[p] - *m_positions[*beforePrevious]) /
                                     (m_bands[p].y - m_bands[*beforePrevious].y);
                expected += slope * (m_bands[std::size_t(b)].y - m_bands[p].y);
            }
            const auto found = measure(m_bands[std::size_t(b)], expected, reach());
            m_positions[std::size_t(b)] = found;
            if (found) {
                beforePrevious = previous;
                previous = std::size_t(b);
            }
        }
    }

    const Frame& m_frame;
    const TraceSettings& m_settings;
    std::vector<Band> m_bands;
    std::vector<std::optional<double>> m_positions;
    double m_fwhm = FallbackFwhm;
};

} // namespace

std::optional<double> weightedCentroid(std::span<const double> profile, double start,
                                       double sigma) {
    const int n = int(profile.size());
    double x = start;
    for (int step = 0; step < MaxCentroidSteps; ++step) {
        double moment = 0, weight = 0;
        const int from = std::max(0, int(std::floor(x - 4 * sigma)));
        const int to = std::min(n - 1, int(std::ceil(x + 4 * sigma)));
        for (int j = from; j <= to; ++j) {
            const double d = j - x;
            const double w = std::exp(-d * d / (2 * sigma * sigma)) * profile[std::size_t(j)];
            moment += w * d;
            weight += w;
        }
        if (!(weight > 0))
            return std::nullopt;
        // Twice the first moment: for a Gaussian as wide as the weight this
        // lands on the centre in one step; otherwise it still converges.
        const double move = std::clamp(2 * moment / weight, -sigma, sigma);
        x += move;
        if (x < 0 || x > n - 1)
            return std::nullopt;
        if (std::abs(move) < CentroidTolerance)
            break;
    }
    return x;
}

MeasuredTrace measureTrace(const Frame& frame, const TraceSettings& settings) {
    return Tracker(frame, settings).run();
}
