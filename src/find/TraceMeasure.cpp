#include "find/TraceMeasure.h"

#include "find/ColumnSums.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace rowshift {

namespace {

constexpr int MaxCentroidSteps = 50;
constexpr double CentroidTolerance = 1e-5;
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

// A sample as it counts in a sum (as in ColumnSums): not finite counts 0.
template <class T> double counted(T sample) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(sample) ? double(sample) : 0.0;
    else
        return double(sample);
}

// The band's rows summed over the columns from firstColumn, each row moved
// by where the guide puts the line in it against the band's middle (whole
// pixels): a tall band of a tilted line is summed along the line, not
// smeared across it. Columns a row does not reach take nothing from it.
void guidedBandProfile(const Frame& frame, const Band& band, const TraceSettings& settings,
                       int firstColumn, std::span<double> out) {
    std::fill(out.begin(), out.end(), 0.0);
    const double middle = settings.guide(band.y);
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int r = band.firstPixelRow; r < band.firstPixelRow + band.rowCount; ++r) {
            const double offset = settings.guide(frame.height() - 1 - r) - middle;
            const int d =
                std::isfinite(offset) ? int(std::clamp(std::lround(offset), -100000L, 100000L)) : 0;
            const auto row = frame.row<T>(r);
            const int from = std::max(0, -(firstColumn + d));
            const int to = std::min(int(out.size()), frame.width() - (firstColumn + d));
            for (int j = from; j < to; ++j)
                out[std::size_t(j)] += counted(row[std::size_t(firstColumn + d + j)]);
        }
    });
}

LocalProfile localProfile(const Frame& frame, const Band& band, double centre, int halfWidth,
                          const TraceSettings& settings) {
    const SampleRange columns = settings.columns;
    LocalProfile local;
    const int middle = int(std::lround(centre));
    local.firstColumn = std::clamp(middle - halfWidth, columns.from, columns.to);
    const int last = std::clamp(middle + halfWidth, columns.from, columns.to);
    local.values.resize(std::size_t(last - local.firstColumn + 1));
    guidedBandProfile(frame, band, settings, local.firstColumn, local.values);
    const bool bright = settings.bright;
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

// Bands are measured over this many columns either side of the expected
// position: room for the background beside the feature.
int halfWidthFor(double fwhm) {
    return int(std::ceil(3 * fwhm)) + 8;
}
// How far from the expected position the feature may lie.
int reachFor(double fwhm) {
    return int(std::ceil(fwhm)) + 2;
}

struct BandPosition {
    double x = 0;
    double excessPerRow = 0; // the line's counts within a FWHM, per row of the band
};

// The line's counts within a FWHM of x.
double excessNear(const LocalProfile& local, double x, double fwhm) {
    double sum = 0;
    for (int j = int(std::ceil(x - fwhm)); j <= int(std::floor(x + fwhm)); ++j)
        if (j >= local.firstColumn && j <= local.lastColumn())
            sum += local.at(j);
    return sum;
}

std::optional<BandPosition> measureBand(const Frame& frame, const Band& band, double expected,
                                        const TraceSettings& settings) {
    if (!std::isfinite(expected))
        return std::nullopt;
    const double fwhm = settings.lineFwhm;
    const int reach = reachFor(fwhm);
    const LocalProfile local = localProfile(frame, band, expected, halfWidthFor(fwhm), settings);
    const int peak = highestNear(local, expected, reach);
    const double sigma = std::max(fwhm / Fwhm, 1.0);
    const auto found = weightedCentroid(local.values, peak - local.firstColumn, sigma);
    if (!found)
        return std::nullopt;
    const double x = local.firstColumn + *found;
    if (std::abs(x - expected) > reach || x < settings.columns.from || x > settings.columns.to)
        return std::nullopt;
    if (signalToNoise(local, x, fwhm) < MinimumBandSnr)
        return std::nullopt;
    return BandPosition{x, excessNear(local, x, fwhm) / band.rowCount};
}

// Runs of positions shorter than this are no line of their own (a curve
// needs three), but spoiled bands: the robust fit judges those.
constexpr std::size_t MinimumRunPoints = 3;
// A run goes on past up to this many positions less one that are not its
// own (a cosmic-ray hit, another line's band).
constexpr std::size_t RunLookBack = 3;

// The positions, in order of height, gathered into runs along a line: a
// line moves little against its guide from one measured band to the next,
// so each position joins the run of the nearest (against the guide) of the
// few positions before it, if within the search distance, and starts a run
// of its own otherwise. The run of each position.
std::vector<std::size_t> runsAlongLines(const std::vector<TracePoint>& points,
                                        const std::function<double(double)>& guide, double reach) {
    std::vector<double> offsets;
    std::vector<std::size_t> runs;
    std::size_t runCount = 0;
    for (const TracePoint& point : points) {
        const double offset = point.x - guide(point.y);
        std::optional<std::size_t> run;
        double distance = reach;
        for (std::size_t back = 1; back <= std::min(RunLookBack, offsets.size()); ++back) {
            const std::size_t i = offsets.size() - back;
            if (const double d = std::abs(offset - offsets[i]); d <= distance) {
                run = runs[i];
                distance = d;
            }
        }
        offsets.push_back(offset);
        runs.push_back(run ? *run : runCount++);
    }
    return runs;
}

// Where the guide strays towards another line beside the one it follows,
// a run of bands measures that line: the run most bands hold is the line,
// and every other run long enough to be a line is left out.
void keepOneLine(MeasuredTrace& trace, const TraceSettings& settings) {
    const std::vector<std::size_t> runs =
        runsAlongLines(trace.points, settings.guide, reachFor(settings.lineFwhm));
    std::vector<std::size_t> sizes;
    for (const std::size_t run : runs) {
        sizes.resize(std::max(sizes.size(), run + 1));
        ++sizes[run];
    }
    if (sizes.size() < 2)
        return;
    const auto line = std::size_t(std::max_element(sizes.begin(), sizes.end()) - sizes.begin());
    MeasuredTrace kept;
    kept.weakRows = trace.weakRows;
    kept.bandCount = trace.bandCount;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (runs[i] == line || sizes[runs[i]] < MinimumRunPoints) {
            kept.points.push_back(trace.points[i]);
            kept.bandRows.push_back(trace.bandRows[i]);
        }
    trace = std::move(kept);
}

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
    MeasuredTrace trace;
    const std::vector<Band> bands = bandsOf(frame, settings.rows, settings.bin);
    trace.bandCount = int(bands.size());
    std::vector<std::optional<BandPosition>> positions;
    std::vector<double> excess;
    for (const Band& band : bands) {
        const double expected = std::clamp(settings.guide(band.y), -1e9, 1e9);
        positions.push_back(measureBand(frame, band, expected, settings));
        if (positions.back())
            excess.push_back(positions.back()->excessPerRow);
    }
    // Rows beyond the light may hold some faint structure that stands out
    // of their own low noise; the line is much brighter where it is lit.
    const double typical = medianOf(excess);
    for (std::size_t b = 0; b < bands.size(); ++b) {
        const Band& band = bands[b];
        if (positions[b] && positions[b]->excessPerRow >= MinimumRelativeSignal * typical) {
            trace.points.push_back({band.y, positions[b]->x, true});
            trace.bandRows.push_back(band.heights);
        } else if (!trace.weakRows.empty() && trace.weakRows.back().to + 1 == band.heights.from) {
            trace.weakRows.back().to = band.heights.to;
        } else {
            trace.weakRows.push_back(band.heights);
        }
    }
    keepOneLine(trace, settings);
    return trace;
}

} // namespace rowshift
