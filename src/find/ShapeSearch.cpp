#include "find/ShapeSearch.h"

#include "find/ColumnSums.h"
#include "find/FeatureLocator.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

namespace {

// Enough bands that a tilt of the frame's width leaves a band smeared by a
// few pixels at most, few enough that a faint line still shows in each
// band's share of the sum being compared.
constexpr int SearchBands = 32;
// The finest step of the tilt and bow, in pixels at the frame's edge.
constexpr double FinestStep = 0.25;

struct Bands {
    int count = 0;
    int columns = 0;
    std::vector<double> profiles; // count x columns, row after row
    std::vector<double> t;        // each band's mean height mapped onto [-1, 1]

    const double* profile(int b) const { return profiles.data() + std::size_t(b) * columns; }
};

Bands bandsOf(const Frame& frame, SampleRange columns, SampleRange rows, LegendreDomain domain) {
    Bands bands;
    bands.count = std::min(rows.size(), SearchBands);
    bands.columns = columns.size();
    bands.profiles.resize(std::size_t(bands.count) * std::size_t(bands.columns));
    for (int b = 0; b < bands.count; ++b) {
        const int low = rows.from + int(std::int64_t(rows.size()) * b / bands.count);
        const int high = rows.from + int(std::int64_t(rows.size()) * (b + 1) / bands.count) - 1;
        bandProfile(
            frame, frame.height() - 1 - high, high - low + 1, columns.from,
            {bands.profiles.data() + std::size_t(b) * bands.columns, std::size_t(bands.columns)});
        bands.t.push_back(domain.map((low + high) / 2.0));
    }
    return bands;
}

// The bands' sum with band b moved left by round(tilt t + bow t^2), each
// column scaled to all bands; NaN where fewer than half the bands reach.
class ShiftedSum {
public:
    explicit ShiftedSum(const Bands& bands)
        : m_bands(bands), m_sum(std::size_t(bands.columns)), m_reach(m_sum.size() + 1) {}

    const std::vector<double>& of(double tilt, double bow) {
        std::fill(m_sum.begin(), m_sum.end(), 0.0);
        std::fill(m_reach.begin(), m_reach.end(), 0);
        const int n = m_bands.columns;
        for (int b = 0; b < m_bands.count; ++b) {
            const double t = m_bands.t[std::size_t(b)];
            const double move = std::round(tilt * t + bow * t * t);
            if (!(std::abs(move) < n))
                continue;
            const int d = int(move);
            // Column j of the sum takes column j + d of the band.
            const int from = std::max(0, -d), to = std::min(n, n - d);
            const double* profile = m_bands.profile(b);
            for (int j = from; j < to; ++j)
                m_sum[std::size_t(j)] += profile[j + d];
            ++m_reach[std::size_t(from)];
            --m_reach[std::size_t(to)];
        }
        int reach = 0;
        for (int j = 0; j < n; ++j) {
            reach += m_reach[std::size_t(j)];
            m_sum[std::size_t(j)] = 2 * reach >= m_bands.count
                                        ? m_sum[std::size_t(j)] * m_bands.count / reach
                                        : std::numeric_limits<double>::quiet_NaN();
        }
        return m_sum;
    }

private:
    const Bands& m_bands;
    std::vector<double> m_sum;
    std::vector<int> m_reach; // differences of the number of bands reaching each column
};

// The highest mean over `width` neighbouring columns of sign * sum: the
// sharpness of the straightest feature, a box as wide as the search's step
// so that a coarse step does not miss a narrow line.
double sharpness(const std::vector<double>& sum, int width, double sign) {
    double best = -std::numeric_limits<double>::infinity(), window = 0;
    int valid = 0;
    for (std::size_t j = 0; j < sum.size(); ++j) {
        const double value = sum[j];
        if (std::isnan(value)) {
            window = 0;
            valid = 0;
            continue;
        }
        window += sign * value;
        ++valid;
        if (valid > width) {
            window -= sign * sum[j - std::size_t(width)];
            --valid;
        }
        if (valid == width)
            best = std::max(best, window);
    }
    return best;
}

struct Shape {
    double tilt = 0;
    double bow = 0;
};

// Steps through one parameter from centre - half to centre + half, keeping
// the sharpest; then again around the best with an eighth of the step,
// until the step is fine.
template <class Score> double bestAlong(double centre, double half, int steps, Score&& score) {
    double step = 2 * half / steps;
    while (true) {
        const int box = std::max(3, int(std::ceil(step)) | 1);
        double best = centre, bestScore = -std::numeric_limits<double>::infinity();
        for (int i = -steps / 2; i <= steps / 2; ++i) {
            const double value = centre + i * step;
            const double s = score(value, box);
            if (s > bestScore) {
                bestScore = s;
                best = value;
            }
        }
        centre = best;
        if (step <= FinestStep)
            return centre;
        step = std::max(step / 8, FinestStep / 2);
        steps = 16;
    }
}

// The bands with every `factor` neighbouring columns summed into one: a
// coarse step of the search needs no finer columns, and costs less on them.
Bands binnedColumns(const Bands& bands, int factor) {
    Bands binned;
    binned.count = bands.count;
    binned.t = bands.t;
    binned.columns = (bands.columns + factor - 1) / factor;
    binned.profiles.assign(std::size_t(binned.count) * std::size_t(binned.columns), 0.0);
    for (int b = 0; b < bands.count; ++b)
        for (int j = 0; j < bands.columns; ++j)
            binned
                .profiles[std::size_t(b) * std::size_t(binned.columns) + std::size_t(j / factor)] +=
                bands.profile(b)[j];
    return binned;
}

// Tilt and bow searched together on a coarse grid first (one at a time, a
// bowed line is taken for a tilted one: its one arm lines up best with a
// tilt), then each refined around the best in turn.
Shape sharpestShape(const Bands& bands, double maxTilt, double sign) {
    constexpr int GridSteps = 32;
    const double step = 2 * maxTilt / GridSteps;
    const int factor = std::max(1, int(step / 2));
    const Bands coarse = binnedColumns(bands, factor);
    ShiftedSum coarseSum(coarse);
    Shape shape;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (int i = -GridSteps / 2; i <= GridSteps / 2; ++i)
        for (int k = -GridSteps / 2; k <= GridSteps / 2; ++k) {
            const double tilt = i * step, bow = k * step;
            const double score = sharpness(coarseSum.of(tilt / factor, bow / factor), 3, sign);
            if (score > bestScore) {
                bestScore = score;
                shape = {tilt, bow};
            }
        }
    ShiftedSum sum(bands);
    for (int round = 0; round < 2; ++round) {
        const double half = round == 0 ? step : 1;
        shape.tilt = bestAlong(shape.tilt, half, 16, [&](double tilt, int box) {
            return sharpness(sum.of(tilt, shape.bow), box, sign);
        });
        shape.bow = bestAlong(shape.bow, half, 16, [&](double bow, int box) {
            return sharpness(sum.of(shape.tilt, bow), box, sign);
        });
    }
    return shape;
}

// The straightened sum over the frame's columns, with what lies outside the
// columns searched, or outside the bands' reach, at the median: so the
// feature locator and the FWHM see a plain profile.
std::vector<double> straightSumOver(const Frame& frame, SampleRange columns,
                                    const std::vector<double>& inside) {
    std::vector<double> valid;
    for (const double value : inside)
        if (!std::isnan(value))
            valid.push_back(value);
    const double background = medianOf(valid);
    std::vector<double> sum(std::size_t(frame.width()), background);
    for (std::size_t j = 0; j < inside.size(); ++j)
        if (!std::isnan(inside[j]))
            sum[std::size_t(columns.from) + j] = inside[j];
    return sum;
}

} // namespace

CoarseShape searchShape(const Frame& frame, SampleRange columns, SampleRange rows,
                        FeaturePolarity polarity) {
    CoarseShape result;
    result.domain = rows.from < rows.to ? LegendreDomain{double(rows.from), double(rows.to)}
                                        : LegendreDomain{rows.from - 0.5, rows.to + 0.5};
    const Bands bands = bandsOf(frame, columns, rows, result.domain);
    // A line tilted by more than its own length across is no longer a row
    // shifting problem; half the columns either way is a bound with room.
    const double maxTilt = std::max(4.0, std::min(columns.size() / 4.0, rows.size() / 2.0));

    struct Candidate {
        Shape shape;
        LocatedFeature feature;
        std::vector<double> sum;
    };
    auto candidate = [&](bool bright) {
        Candidate c;
        c.shape = sharpestShape(bands, maxTilt, bright ? 1 : -1);
        ShiftedSum sum(bands);
        c.sum = straightSumOver(frame, columns, sum.of(c.shape.tilt, c.shape.bow));
        c.feature =
            locateFeature(c.sum, columns, bright ? FeaturePolarity::Bright : FeaturePolarity::Dark);
        return c;
    };
    Candidate taken = candidate(polarity != FeaturePolarity::Dark);
    double other = taken.feature.otherProminence;
    if (polarity == FeaturePolarity::Auto) {
        Candidate dark = candidate(false);
        other = dark.feature.prominence;
        if (dark.feature.prominence > taken.feature.prominence) {
            other = taken.feature.prominence;
            taken = std::move(dark);
        }
    }
    result.bright = taken.feature.bright;
    result.column = taken.feature.column;
    result.tilt = taken.shape.tilt;
    result.bow = taken.shape.bow;
    result.prominence = taken.feature.prominence;
    result.otherProminence = other;
    result.straightSum = std::move(taken.sum);
    std::vector<double> adjusted = result.straightSum;
    const double background = medianOf(adjusted);
    if (!result.bright)
        for (double& value : adjusted)
            value = -value;
    result.lineFwhm = peakFwhm(adjusted, result.column, result.bright ? background : -background);
    return result;
}

} // namespace rowshift
