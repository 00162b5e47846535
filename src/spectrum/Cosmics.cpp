#include "spectrum/Cosmics.h"

#include "common/Avx2.h"

#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace rowshift {

namespace {

constexpr int Reach = CosmicReach;
// Enough passes for a track of a few pixels along a column.
constexpr int MaxPasses = 4;

// A frame's samples seen as doubles, whatever their type.
template <class T> struct View {
    const T* samples;
    int width, height;
    double operator()(int x, int y) const {
        return double(samples[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
    }
};

template <class T> View<T> viewOf(const FrameSamples& frame) {
    return {frame.samples.data(), frame.width, frame.height};
}

double at(const FrameSamples& frame, int x, int y) {
    return viewOf<double>(frame)(x, y);
}

// Where a line through pixel (x, y) runs in the rows around it, and how far
// along it a pixel is judged: `reach` rows above and below, the line moved
// in each row by the difference of the calibration's row shifts (none for
// straight lines).
struct LinePath {
    int reach = Reach;
    std::span<const double> rowShifts; // by pixel row; empty: straight

    int columnAt(int x, int y, int row) const {
        if (rowShifts.empty())
            return x;
        return x + int(std::lround(rowShifts[std::size_t(row)] - rowShifts[std::size_t(y)]));
    }
};

// The median of n sorted values.
double sortedMedian(const double* values, int n) {
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The median of the up to `reach` numbers beside (x, y) in one direction
// along its line (its column, for straight lines); none at the frame's edge
// or where every one is NaN.
template <class T>
std::optional<double> sideMedian(const View<T>& frame, int x, int y, int direction,
                                 const LinePath& path) {
    double values[LineReach];
    int count = 0;
    for (int step = 1; step <= path.reach; ++step) {
        const int row = y + direction * step;
        if (row < 0 || row >= frame.height)
            break;
        const int column = path.columnAt(x, y, row);
        if (column < 0 || column >= frame.width)
            continue;
        if (const double v = frame(column, row); std::isfinite(v))
            values[count++] = v;
    }
    if (count == 0)
        return std::nullopt;
    std::sort(values, values + count);
    return sortedMedian(values, count);
}

struct Verdict {
    bool hit = false;
    double replacement = 0;
};

double noiseUnit(double expected, double background, const NoiseModel& noise) {
    return std::sqrt(noise.readNoise * noise.readNoise +
                     noise.gain * std::max(expected - background, 0.0) + noise.gain * noise.gain);
}

// The same against a mean of other frames, whose own scatter adds
// `meanFactor` - 1 times a frame's.
double acrossUnit(double expected, double background, double meanFactor, const NoiseModel& noise) {
    const double excess = std::max(expected - background, 0.0);
    return std::sqrt(meanFactor * (noise.readNoise * noise.readNoise + noise.gain * excess) +
                     noise.gain * noise.gain);
}

// How far the pixels above and below (x, y) along its line scatter about
// their median: the line's own unevenness (a lamp's texture, a slit's dust,
// a CCD's fringes), which the noise of counting does not know of. A track
// among them hardly moves it.
template <class T> double lineScatter(const View<T>& frame, int x, int y, const LinePath& path) {
    double values[2 * LineReach];
    int count = 0;
    for (int step = -path.reach; step <= path.reach; ++step) {
        const int row = y + step;
        if (step == 0 || row < 0 || row >= frame.height)
            continue;
        const int column = path.columnAt(x, y, row);
        if (column < 0 || column >= frame.width)
            continue;
        if (const double v = frame(column, row); std::isfinite(v))
            values[count++] = v;
    }
    if (count < 3)
        return 0;
    std::sort(values, values + count);
    const double median = sortedMedian(values, count);
    for (int i = 0; i < count; ++i)
        values[i] = std::abs(values[i] - median);
    std::sort(values, values + count);
    return 1.4826 * sortedMedian(values, count);
}

// The level of column x at row y as the line says it: the mean of the
// medians above and below; none where either side has none.
template <class T>
std::optional<double> alongLevel(const View<T>& frame, int x, int y, const LinePath& path) {
    if (x < 0 || x >= frame.width)
        return std::nullopt;
    const std::optional<double> up = sideMedian(frame, x, y, -1, path);
    const std::optional<double> down = sideMedian(frame, x, y, +1, path);
    if (!up || !down)
        return std::nullopt;
    return 0.5 * (*up + *down);
}

// What the pixel's row says the pixel should hold, given that its line
// around it holds `level`: a row can be brighter than the rows around it as
// a whole (the first row a CCD reads, a row of charge moved from its
// neighbour, the edge of a slit), across a line too. Each neighbour in the
// row tells how much brighter its row is than its own column says, as a
// ratio where its column holds light, as an excess where it holds
// background; the pixel may be as much brighter as the less bright of the
// two says (a track through one of them must not excuse the pixel), and is
// never expected below `level`.
template <class T>
double acrossExpectation(const View<T>& frame, int x, int y, double level, double background,
                         const NoiseModel& noise, const LinePath& path) {
    double expected = std::numeric_limits<double>::infinity();
    for (int dx : {-1, 1}) {
        if (x + dx < 0 || x + dx >= frame.width)
            continue;
        const double beside = frame(x + dx, y);
        const std::optional<double> besideLevel = alongLevel(frame, x + dx, y, path);
        if (!std::isfinite(beside) || !besideLevel)
            continue;
        const double lit = *besideLevel - background;
        const double predicted =
            lit > CosmicThreshold * noiseUnit(*besideLevel, background, noise)
                ? background + (level - background) * (beside - background) / lit
                : level + (beside - *besideLevel);
        expected = std::min(expected, predicted);
    }
    return std::isfinite(expected) ? std::max(expected, level) : level;
}

// A hit is sharper than any line allows, along the line and across it.
// Along: far above the medians of the pixels above and below it along the
// line, in its column and the two beside it (a line that bends moves across
// columns from row to row, and a pixel it reaches first is no hit), by the
// noise of counting or, where larger, by the line's own unevenness there.
// Across: far above what its row says, so that a row brighter as a whole,
// across a line or not, is none. Pixels with no row above or below them (a
// frame's first and last rows) cannot be told from the line's end and are
// left alone.
template <class T>
Verdict judgeInFrame(const View<T>& frame, int x, int y, double background, const NoiseModel& noise,
                     const LinePath& path = {}) {
    const double value = frame(x, y);
    if (!std::isfinite(value))
        return {};
    const std::optional<double> up = sideMedian(frame, x, y, -1, path);
    const std::optional<double> down = sideMedian(frame, x, y, +1, path);
    if (!up || !down)
        return {};
    double expected = std::max(*up, *down);
    for (int dx : {-1, 1})
        if (x + dx >= 0 && x + dx < frame.width)
            for (int direction : {-1, 1})
                if (const auto beside = sideMedian(frame, x + dx, y, direction, path))
                    expected = std::max(expected, *beside);
    const double unit =
        std::max(noiseUnit(expected, background, noise), lineScatter(frame, x, y, path));
    const double threshold = CosmicThreshold * unit;
    if (value - expected <= threshold)
        return {};
    const double level = 0.5 * (*up + *down);
    if (value - acrossExpectation(frame, x, y, level, background, noise, path) <= threshold)
        return {};
    return {true, level};
}

// A pixel of a track can be replaced in more than one pass; it counts once.
int distinctCount(std::vector<std::size_t>& indices) {
    std::sort(indices.begin(), indices.end());
    return int(std::unique(indices.begin(), indices.end()) - indices.begin());
}

// Replaces the hits of a frame pass after pass until a pass finds none, at
// most MaxPasses: `judge(x, y)` is the value pixel (x, y) takes when it is a
// hit, else nothing. All of a pass's verdicts are made before any pixel
// changes, so the order of the scan decides nothing. Returns the pixels
// replaced.
template <class Judge> int replaceInPasses(FrameSamples& frame, Judge&& judge) {
    struct Hit {
        std::size_t index;
        double replacement;
    };
    std::vector<Hit> hits;
    std::vector<std::size_t> replaced;
    for (int pass = 0; pass < MaxPasses; ++pass) {
        hits.clear();
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
                if (const std::optional<double> replacement = judge(x, y))
                    hits.push_back(
                        {std::size_t(y) * std::size_t(frame.width) + std::size_t(x), *replacement});
        for (const Hit& hit : hits) {
            frame.samples[hit.index] = hit.replacement;
            replaced.push_back(hit.index);
        }
        if (hits.empty())
            break;
    }
    return distinctCount(replaced);
}

// Every `step`th value of the rows taken, NaNs left out.
std::vector<double> sampledRows(const FrameSamples& frame, int rowStep) {
    std::vector<double> values;
    for (int y = 0; y < frame.height; y += std::max(1, rowStep))
        for (int x = 0; x < frame.width; ++x)
            if (const double v = at(frame, x, y); std::isfinite(v))
                values.push_back(v);
    return values;
}

} // namespace

double backgroundLevel(const FrameSamples& frame, int rowStep) {
    return medianOf(sampledRows(frame, rowStep));
}

double estimatedReadNoise(const FrameSamples& frame, int rowStep) {
    std::vector<double> differences;
    for (int y = 0; y + 1 < frame.height; y += std::max(1, rowStep))
        for (int x = 0; x < frame.width; ++x)
            if (const double d = at(frame, x, y + 1) - at(frame, x, y); std::isfinite(d))
                differences.push_back(std::abs(d));
    return 1.4826 * medianOf(differences) / std::sqrt(2.0);
}

namespace {

// The median of the values a histogram counts (bin v counts the value v), as
// medianOf gives it: the middle value, or the mean of the two middle values
// of an even count.
double medianOfHistogram(const std::vector<std::uint32_t>& counts, std::size_t total) {
    if (total == 0)
        return 0;
    // The value at sorted position `rank`.
    auto valueAt = [&](std::size_t rank) {
        std::size_t seen = 0;
        for (std::size_t v = 0; v < counts.size(); ++v) {
            seen += counts[v];
            if (seen > rank)
                return double(v);
        }
        return double(counts.size() - 1);
    };
    const double upper = valueAt(total / 2);
    return total % 2 == 1 ? upper : (upper + valueAt(total / 2 - 1)) / 2;
}

} // namespace

template <class T>
BackgroundAndNoise sampledBackgroundAndNoise(std::span<const T> samples, int width, int height,
                                             int rowStep) {
    static_assert(std::is_unsigned_v<T> && sizeof(T) <= 2);
    constexpr std::size_t Values = std::size_t(std::numeric_limits<T>::max()) + 1;
    std::vector<std::uint32_t> levels(Values, 0), differences(Values, 0);
    std::size_t levelCount = 0, differenceCount = 0;
    const auto w = std::size_t(width);
    for (int y = 0; y < height; y += std::max(1, rowStep)) {
        const T* row = samples.data() + std::size_t(y) * w;
        for (std::size_t x = 0; x < w; ++x)
            ++levels[row[x]];
        levelCount += w;
        if (y + 1 >= height)
            continue;
        const T* below = row + w;
        for (std::size_t x = 0; x < w; ++x)
            ++differences[std::size_t(std::abs(int(below[x]) - int(row[x])))];
        differenceCount += w;
    }
    return {medianOfHistogram(levels, levelCount),
            1.4826 * medianOfHistogram(differences, differenceCount) / std::sqrt(2.0)};
}

template BackgroundAndNoise sampledBackgroundAndNoise(std::span<const std::uint8_t>, int, int, int);
template BackgroundAndNoise sampledBackgroundAndNoise(std::span<const std::uint16_t>, int, int,
                                                      int);

int replaceCosmicsInFrame(FrameSamples frame, const NoiseModel& noise,
                          std::span<const double> rowShifts) {
    const LinePath path{Reach, rowShifts};
    const double background = backgroundLevel(frame, 4);
    return replaceInPasses(frame, [&](int x, int y) -> std::optional<double> {
        const Verdict verdict = judgeInFrame(viewOf<double>(frame), x, y, background, noise, path);
        return verdict.hit ? std::optional(verdict.replacement) : std::nullopt;
    });
}

namespace {

// Pixels looked at together by the cheap first look.
constexpr int LookBlock = 64;

// How far the pixels of `row` from `from` to `to` (exclusive) stand at
// most above both their neighbours in the rows above and below: the cheap
// first look, a max-min reduction in 32-bit integers that vectorises. Most
// stretches of most frames hold no pixel that stands out, and need no
// second look.
template <class T>
[[gnu::always_inline]] inline std::int32_t highestRise(const T* above, const T* row, const T* below,
                                                       int from, int to) {
    std::int32_t highest = std::numeric_limits<std::int32_t>::min();
    for (int x = from; x < to; ++x) {
        const std::int32_t v = row[x];
        highest =
            std::max(highest, std::min(v - std::int32_t(above[x]), v - std::int32_t(below[x])));
    }
    return highest;
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
template <class T>
ROWSHIFT_AVX2 std::int32_t highestRiseAvx2(const T* above, const T* row, const T* below, int from,
                                           int to) {
    return highestRise(above, row, below, from, to);
}
#endif

// Whether a pixel of the stretch may stand more than `least` above its
// neighbours above and below; for samples other than small integers, yes.
template <class T>
bool mayHoldHit(const T* above, const T* row, const T* below, int from, int to, double least) {
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
        if (processorHasAvx2())
            return double(highestRiseAvx2(above, row, below, from, to)) > least;
#endif
        return double(highestRise(above, row, below, from, to)) > least;
    } else {
        (void)above, (void)row, (void)below, (void)from, (void)to, (void)least;
        return true;
    }
}

} // namespace

template <class T>
int countCosmicsInRow(std::span<const T> samples, int width, int height, int y, double background,
                      const NoiseModel& noise) {
    if (y < 1 || y + 1 >= height)
        return 0;
    const View<T> frame{samples.data(), width, height};
    const double least = CosmicThreshold * noiseUnit(background, background, noise);
    const T* above = samples.data() + std::size_t(y - 1) * std::size_t(width);
    const T* row = above + width;
    const T* below = row + width;
    int count = 0;
    for (int block = 0; block < width; block += LookBlock) {
        const int end = std::min(width, block + LookBlock);
        if (!mayHoldHit(above, row, below, block, end, least))
            continue;
        for (int x = block; x < end; ++x) {
            const double v = double(row[x]);
            if (!(v - double(above[x]) > least && v - double(below[x]) > least))
                continue;
            // A hit also stands above the pixels beside it in its row
            // by at least as much: most pixels of a bright line do not.
            if ((x > 0 && v - double(row[x - 1]) <= least) ||
                (x + 1 < width && v - double(row[x + 1]) <= least))
                continue;
            count += judgeInFrame(frame, x, y, background, noise).hit ? 1 : 0;
        }
    }
    return count;
}

template <class T>
int countCosmicsInFrame(std::span<const T> samples, int width, int height, double background,
                        const NoiseModel& noise, int rowStep) {
    int count = 0;
    for (int y = 1; y + 1 < height; y += std::max(1, rowStep))
        count += countCosmicsInRow(samples, width, height, y, background, noise);
    return count;
}

namespace {

// The level of the frame against the others' mean: frames of a series are
// rarely exact repeats (a lamp fades, an exposure is cut short). Each pixel
// counts at most the threshold above the others' mean, so that the hits
// being looked for (in a sparse frame they can outweigh every photon) do
// not set the level.
double levelRatio(std::span<const double> samples, std::span<const double> othersMean,
                  double background, double meanFactor, const NoiseModel& noise) {
    double frame = 0, others = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::isfinite(samples[i]) && std::isfinite(othersMean[i])) {
            const double mean = othersMean[i];
            frame += std::min(samples[i], mean + CosmicThreshold * acrossUnit(mean, background,
                                                                              meanFactor, noise));
            others += mean;
        }
    return frame > 0 && others > 0 ? frame / others : 1.0;
}

} // namespace

namespace {} // namespace

int replaceCosmicsAgainstOthers(FrameSamples frame, std::span<const double> othersMean, int others,
                                const NoiseModel& noise, std::span<const double> rowShifts) {
    const double background = backgroundLevel(frame, 4);
    // The others' mean scatters too: by 1 / others of one frame's variance.
    const double meanFactor = 1 + 1.0 / std::max(1, others);
    const double ratio = levelRatio(frame.samples, othersMean, background, meanFactor, noise);
    const View<double> view = viewOf<double>(frame);
    const LinePath along{LineReach, rowShifts};
    return replaceInPasses(frame, [&](int x, int y) -> std::optional<double> {
        const std::size_t row = std::size_t(y) * std::size_t(frame.width);
        const double value = frame.samples[row + std::size_t(x)];
        const double mean = othersMean[row + std::size_t(x)];
        if (!std::isfinite(value))
            return std::nullopt;
        // Where no other frame reaches (a drift moved it off them), the
        // frame alone judges.
        if (!std::isfinite(mean)) {
            const Verdict alone = judgeInFrame(view, x, y, background, noise);
            return alone.hit ? std::optional(alone.replacement) : std::nullopt;
        }
        // A line that the alignment left a fraction of a column apart is no
        // hit: the others' mean beside counts too.
        double expected = mean;
        for (int dx : {-1, 1})
            if (x + dx >= 0 && x + dx < frame.width)
                if (const double beside = othersMean[row + std::size_t(x + dx)];
                    std::isfinite(beside))
                    expected = std::max(expected, beside);
        expected *= ratio;
        if (value - expected <=
            CosmicThreshold * acrossUnit(expected, background, meanFactor, noise))
            return std::nullopt;
        // A hit stands out along its own line too, over rows enough that a
        // track down a column is not the line: a line that is only brighter
        // (or new) in this frame is no hit.
        if (judgeInFrame(view, x, y, background, noise, along).hit)
            return mean * ratio;
        return std::nullopt;
    });
}

#define ROWSHIFT_COUNT_COSMICS(T)                                                                  \
    template int countCosmicsInFrame(std::span<const T>, int, int, double, const NoiseModel&,      \
                                     int);                                                         \
    template int countCosmicsInRow(std::span<const T>, int, int, int, double, const NoiseModel&);
ROWSHIFT_COUNT_COSMICS(std::uint8_t)
ROWSHIFT_COUNT_COSMICS(std::uint16_t)
ROWSHIFT_COUNT_COSMICS(std::int32_t)
ROWSHIFT_COUNT_COSMICS(std::uint32_t)
ROWSHIFT_COUNT_COSMICS(float)
ROWSHIFT_COUNT_COSMICS(double)
#undef ROWSHIFT_COUNT_COSMICS

} // namespace rowshift
