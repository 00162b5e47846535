#include "defects/DefectSearch.h"

#include "common/Avx2.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <future>
#include <limits>
#include <type_traits>
#include <vector>

namespace rowshift {

namespace {

// Column levels are taken over about this many rows spread over the frame.
constexpr int ColumnSampleRows = 512;
// A column's background is the median of the columns this far either side,
// its neighbours left out.
constexpr int ColumnBackgroundReach = 6;

// Whether the frame holds counts whose only negative values are the codes
// of a counting detector.
template <class T> bool holdsCounts(FrameRef frame) {
    if constexpr (!std::is_signed_v<T>) {
        return false;
    } else {
        for (const T value : frame.samples<T>()) {
            if constexpr (std::is_floating_point_v<T>) {
                if (!std::isfinite(value))
                    continue;
                if (value != std::nearbyint(value))
                    return false;
            }
            if (value < 0 && value != T(-1) && value != T(-2))
                return false;
        }
        return true;
    }
}

// Where the top 1/256 of an integer type begins; nothing for 8-bit and
// float samples, and when half the frame lies there (its level, not a
// defect).
template <class T> std::optional<double> topOfType(FrameRef frame) {
    if constexpr (std::is_integral_v<T> && sizeof(T) >= 2) {
        constexpr double range =
            double(std::numeric_limits<T>::max()) - double(std::numeric_limits<T>::lowest()) + 1;
        constexpr double from = double(std::numeric_limits<T>::max()) + 1 - range / 256;
        // `from` is a whole number within the type's range: compared as T,
        // the loop vectorises.
        const T threshold = T(from);
        std::size_t count = 0;
        for (const T value : frame.samples<T>())
            count += value >= threshold ? 1 : 0;
        if (2 * count > frame.sampleCount())
            return std::nullopt;
        return from;
    } else {
        return std::nullopt;
    }
}

// Marks the values the rules name into the mask maskFor() gives, asked for
// only when the frame holds one.
template <class T, class MaskFor>
void markValues(FrameRef frame, const ValueRules& rules, MaskFor&& maskFor) {
    for (int r = 0; r < frame.height(); ++r) {
        const std::span<const T> row = frame.row<T>(r);
        if (!anyValueDefect(row, rules))
            continue;
        PixelMask& mask = maskFor();
        for (int x = 0; x < frame.width(); ++x)
            mask.mark(x, r, valueDefect(row[std::size_t(x)], rules));
    }
}

// Every column's level over rows spread over the frame, masked pixels left
// out: the mean of its samples once each is held within DefectThreshold noise
// units of the column's median, so that a cosmic-ray hit or a hot pixel in a
// column does not make the column stand out, while the photons of a sparse
// frame (whose median is 0) still count. NaN for a column without a good
// sample there.
struct ColumnLevels {
    std::vector<double> levels;
    int rows = 0; // sampled
};

// The median of a column's samples. Counts of 8 and 16 bits that span a
// range not much wider than their number are counted into a histogram over
// that range, whose median is the same number and costs less than a
// selection; other samples are selected in `sorted`.
template <class T>
double columnMedian(const std::vector<double>& column, std::vector<double>& sorted,
                    std::vector<std::uint32_t>& counted) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2) {
        const auto [lowest, highest] = std::minmax_element(column.begin(), column.end());
        const auto range = std::size_t(*highest - *lowest) + 1;
        if (range <= 4 * column.size()) {
            counted.assign(range, 0);
            for (const double value : column)
                ++counted[std::size_t(value - *lowest)];
            return *lowest + medianOfHistogram(counted);
        }
    }
    sorted.assign(column.begin(), column.end());
    return medianInPlace(sorted);
}

template <class T>
ColumnLevels columnLevels(FrameRef frame, const FrameLevels& noise, const PixelMask& mask) {
    const int step = std::max(1, frame.height() / ColumnSampleRows);
    const int width = frame.width();
    ColumnLevels result;
    result.rows = (frame.height() + step - 1) / step;
    result.levels.assign(std::size_t(width), std::numeric_limits<double>::quiet_NaN());
    // A block of columns at a time, so that each sampled row is read a
    // stretch at a time and the block's samples stay in the cache; the
    // buffers serve every block.
    constexpr int BlockColumns = 64;
    std::vector<std::vector<double>> columns(BlockColumns);
    for (std::vector<double>& column : columns)
        column.reserve(std::size_t(result.rows));
    std::vector<double> sorted;
    std::vector<std::uint32_t> counted;
    for (int left = 0; left < width; left += BlockColumns) {
        const int right = std::min(width, left + BlockColumns);
        for (std::vector<double>& column : columns)
            column.clear();
        for (int r = 0; r < frame.height(); r += step) {
            const std::span<const T> row = frame.row<T>(r);
            for (int x = left; x < right; ++x)
                if (!mask.masked(x, r))
                    columns[std::size_t(x - left)].push_back(double(row[std::size_t(x)]));
        }
        for (int x = left; x < right; ++x) {
            const std::vector<double>& column = columns[std::size_t(x - left)];
            if (column.empty())
                continue;
            const double median = columnMedian<T>(column, sorted, counted);
            const double reach = DefectThreshold * noise.noiseAt(median);
            double sum = 0;
            for (const double value : column)
                sum += std::clamp(value, median - reach, median + reach);
            result.levels[std::size_t(x)] = sum / double(column.size());
        }
    }
    return result;
}

// Whether `value` stands far out on the side `sign` (+1 above, -1 below)
// of its neighbours, the nearest of them on that side `nearest`, over the
// background `background`, in units of `noise`: by the threshold beyond that
// neighbour, and with every neighbour so near the background that the
// profile is narrower than a line (a dip between two bright lines is no dead
// pixel, nor a peak between two dark ones a hot pixel).
bool standsOut(double value, double nearest, double farthest, double background, double noise,
               double sign) {
    const double beyond = sign * (value - nearest);
    const double excess = sign * (value - background);
    const double spread = std::max(std::abs(nearest - background), std::abs(farthest - background));
    return beyond > DefectThreshold * noise && excess > NarrowContrast * std::max(spread, noise);
}

template <class T> void markColumns(FrameRef frame, const FrameLevels& levels, PixelMask& mask) {
    const int width = frame.width();
    if (width < 3)
        return;
    const ColumnLevels columns = columnLevels<T>(frame, levels, mask);
    const std::vector<double>& level = columns.levels;
    std::vector<double> finite;
    for (const double value : level)
        if (std::isfinite(value))
            finite.push_back(value);
    // The levels' own scatter from column to column, and at least the noise
    // of a mean over the rows sampled with one quantum of light in its sum.
    const double scatter = differenceNoise(finite);
    const double n = columns.rows;
    const auto at = [&](int x) {
        return x >= 0 && x < width ? level[std::size_t(x)]
                                   : std::numeric_limits<double>::quiet_NaN();
    };
    std::vector<int> deviant;
    for (int x = 0; x < width; ++x) {
        const double value = at(x), left = at(x - 1), right = at(x + 1);
        if (!std::isfinite(value) || (!std::isfinite(left) && !std::isfinite(right)))
            continue;
        std::array<double, 2 * ColumnBackgroundReach + 1> around{};
        std::size_t count = 0;
        for (int j = x - ColumnBackgroundReach; j <= x + ColumnBackgroundReach; ++j)
            if (std::abs(j - x) > 1 && std::isfinite(at(j)))
                around[count++] = at(j);
        if (count < 2)
            continue;
        const double background = medianInPlace(std::span<double>(around.data(), count));
        const double perPixel = levels.readNoise * levels.readNoise +
                                levels.gain * std::max(background - levels.background, 0.0);
        const double quantum = std::max(levels.gain, levels.quantum) / n;
        const double noise = std::max(scatter, std::sqrt(perPixel / n + quantum * quantum));
        const double highest = std::max(std::isfinite(left) ? left : -HUGE_VAL,
                                        std::isfinite(right) ? right : -HUGE_VAL);
        const double lowest = std::min(std::isfinite(left) ? left : HUGE_VAL,
                                       std::isfinite(right) ? right : HUGE_VAL);
        if (standsOut(value, highest, lowest, background, noise, +1) ||
            standsOut(value, lowest, highest, background, noise, -1))
            deviant.push_back(x);
    }
    for (const int x : deviant)
        for (int r = 0; r < frame.height(); ++r)
            mask.mark(x, r, MaskReason::Column);
}

// One pixel and its good neighbours.
struct Neighbourhood {
    double highest = -HUGE_VAL; // of the four beside it
    double lowest = HUGE_VAL;
    bool along = false;  // a good neighbour above or below
    bool across = false; // ... and one to the left or right
    std::array<double, 8> around{};
    std::size_t count = 0; // of around's values that are good

    // The median of the good ones of the eight around it; asked for only
    // by the pixels that stand far above their nearest neighbours.
    double background() { return medianInPlace(std::span<double>(around.data(), count)); }
};

template <class T>
Neighbourhood neighbourhoodOf(FrameRef frame, const PixelMask& mask, int x, int r) {
    Neighbourhood n;
    for (int dr = -1; dr <= 1; ++dr)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, rr = r + dr;
            if ((dx == 0 && dr == 0) || xx < 0 || rr < 0 || xx >= frame.width() ||
                rr >= frame.height() || mask.masked(xx, rr))
                continue;
            const double value = double(frame.row<T>(rr)[std::size_t(xx)]);
            if (!std::isfinite(value))
                continue;
            n.around[n.count++] = value;
            if (dx == 0 || dr == 0) {
                n.highest = std::max(n.highest, value);
                n.lowest = std::min(n.lowest, value);
                (dx == 0 ? n.along : n.across) = true;
            }
        }
    return n;
}

// Pixels below this stand the threshold above no neighbour near the
// background (half of it leaves room for a neighbour below the background by
// its noise).
double candidateLevel(const FrameLevels& levels) {
    return levels.background + DefectThreshold / 2 * levels.noiseAt(levels.background);
}

// Single pixels far above all their neighbours, and the brightest level two
// neighbouring pixels reach together: the light of the frame reaches it, a
// lone pixel does not.
struct IsolatedPixel {
    int x, r;
    double excess; // over the background around it
};
struct IsolatedSearch {
    std::vector<IsolatedPixel> pixels;
    double light = 0;
};

// Whether pixel (x, r), good and above the candidate level, stands far above
// its good neighbours: its excess over the background around it when it
// does. Raises `light` to the level it and its brightest neighbour reach.
template <class T>
std::optional<double> isolatedExcess(FrameRef frame, const FrameLevels& levels,
                                     const PixelMask& mask, int x, int r, double& light) {
    const double value = double(frame.row<T>(r)[std::size_t(x)]);
    Neighbourhood n = neighbourhoodOf<T>(frame, mask, x, r);
    if (!n.along || !n.across)
        return std::nullopt;
    light = std::max(light, std::min(value, n.highest) - levels.background);
    const double noise = levels.noiseAt(n.highest);
    if (!(value - n.highest > DefectThreshold * noise))
        return std::nullopt; // not beyond its nearest neighbour: standsOut would say no
    const double background = n.background();
    if (standsOut(value, n.highest, n.lowest, background, noise, +1))
        return value - background;
    return std::nullopt;
}

template <class T>
IsolatedSearch isolatedPixels(FrameRef frame, const FrameLevels& levels, const PixelMask& mask) {
    const double candidate = candidateLevel(levels);
    IsolatedSearch found;
    found.light = candidate - levels.background;
    // Rows are looked at a stretch at a time: a stretch of counts none of
    // which passes the candidate level (most of a frame) costs one pass.
    constexpr int Stretch = 32;
    for (int r = 0; r < frame.height(); ++r) {
        const std::span<const T> row = frame.row<T>(r);
        for (int x = 0; x < frame.width(); ++x) {
            if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2) {
                if (x % Stretch == 0) {
                    const int end = std::min(frame.width(), x + Stretch);
                    T highest = 0;
                    for (int i = x; i < end; ++i)
                        highest = std::max(highest, row[std::size_t(i)]);
                    if (double(highest) <= candidate) {
                        x = end - 1;
                        continue;
                    }
                }
            }
            if (!(double(row[std::size_t(x)]) > candidate) || mask.masked(x, r))
                continue;
            if (const auto excess = isolatedExcess<T>(frame, levels, mask, x, r, found.light))
                found.pixels.push_back({x, r, *excess});
        }
    }
    return found;
}

IsolatedSearch isolatedPixelsOf(FrameRef frame, const FrameLevels& levels, const PixelMask& mask) {
    return visitSampleType(frame.type(), [&](auto zero) {
        return isolatedPixels<decltype(zero)>(frame, levels, mask);
    });
}

// Those of `pixels` that stand far above their neighbours in this frame
// too, each judged as the search judges it.
std::vector<IsolatedPixel> stillIsolated(FrameRef frame, const FrameLevels& levels,
                                         const PixelMask& mask,
                                         const std::vector<IsolatedPixel>& pixels) {
    return visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        const double candidate = candidateLevel(levels);
        double light = 0;
        std::vector<IsolatedPixel> kept;
        for (const IsolatedPixel& p : pixels) {
            if (!(double(frame.row<T>(p.r)[std::size_t(p.x)]) > candidate) || mask.masked(p.x, p.r))
                continue;
            if (isolatedExcess<T>(frame, levels, mask, p.x, p.r, light))
                kept.push_back(p);
        }
        return kept;
    });
}

} // namespace

ValueRules valueRulesOf(FrameRef frame) {
    return visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        return ValueRules{holdsCounts<T>(frame), topOfType<T>(frame)};
    });
}

namespace {

// The lowest and highest sample of a row, in one pass the compiler
// vectorises; spectra run it over every row they take.
template <class T> struct RowRange { T lowest, highest; };

template <class T>
[[gnu::always_inline]] inline RowRange<T> rowRangeOf(const T* samples, std::size_t count) {
    T lowest = std::numeric_limits<T>::max(), highest = std::numeric_limits<T>::lowest();
    for (std::size_t x = 0; x < count; ++x) {
        lowest = std::min(lowest, samples[x]);
        highest = std::max(highest, samples[x]);
    }
    return {lowest, highest};
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
// The baseline build has no minimum or maximum of unsigned 16-bit lanes:
// the AVX2 build does it in one instruction each.
template <class T> ROWSHIFT_AVX2 RowRange<T> rowRangeAvx2(const T* samples, std::size_t count) {
    return rowRangeOf(samples, count);
}
#endif

template <class T> RowRange<T> rowRange(std::span<const T> row) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2())
        return rowRangeAvx2(row.data(), row.size());
#endif
    return rowRangeOf(row.data(), row.size());
}

} // namespace

template <class T> bool anyValueDefect(std::span<const T> row, const ValueRules& rules) {
    if constexpr (std::is_floating_point_v<T>) {
        // No early exit: the loop stays one the compiler vectorises.
        bool found = false;
        for (const T value : row)
            found |=
                (!std::isfinite(value)) | (rules.sentinels & ((value == T(-1)) | (value == T(-2))));
        return found;
    } else {
        if (!rules.topFrom && !(std::is_signed_v<T> && rules.sentinels))
            return false;
        const RowRange<T> range = rowRange(row);
        return (rules.topFrom && double(range.highest) >= *rules.topFrom) ||
               (std::is_signed_v<T> && rules.sentinels && double(range.lowest) <= -1);
    }
}
template bool anyValueDefect(std::span<const std::uint8_t>, const ValueRules&);
template bool anyValueDefect(std::span<const std::uint16_t>, const ValueRules&);
template bool anyValueDefect(std::span<const std::int32_t>, const ValueRules&);
template bool anyValueDefect(std::span<const std::uint32_t>, const ValueRules&);
template bool anyValueDefect(std::span<const float>, const ValueRules&);
template bool anyValueDefect(std::span<const double>, const ValueRules&);

void markValueDefects(FrameRef frame, const ValueRules& rules, PixelMask& mask) {
    visitSampleType(frame.type(), [&](auto zero) {
        markValues<decltype(zero)>(frame, rules, [&]() -> PixelMask& { return mask; });
    });
}

void markValueDefects(FrameRef frame, PixelMask& mask) {
    markValueDefects(frame, valueRulesOf(frame), mask);
}

void markDeviantColumns(FrameRef frame, const FrameLevels& levels, PixelMask& mask) {
    visitSampleType(frame.type(),
                    [&](auto zero) { markColumns<decltype(zero)>(frame, levels, mask); });
}

void markIsolatedPixels(FrameRef frame, const FrameLevels& levels, IsolatedRule rule,
                        MaskReason why, PixelMask& mask) {
    const IsolatedSearch found = isolatedPixelsOf(frame, levels, mask);
    for (const IsolatedPixel& p : found.pixels)
        if (rule == IsolatedRule::NarrowAndFar || p.excess > found.light)
            mask.mark(p.x, p.r, why);
}

PixelMask frameDefects(FrameRef frame, const PixelMask* given) {
    PixelMask mask(frame.width(), frame.height());
    if (given)
        mask.include(*given);
    markValueDefects(frame, mask);
    const FrameLevels levels = frameLevels(frame, mask);
    markDeviantColumns(frame, levels, mask);
    markIsolatedPixels(frame, levels, IsolatedRule::AboveTheLight, MaskReason::Isolated, mask);
    return mask;
}

namespace {

// A frame after the first, judged as far as its single pixels need: the
// series' judged mask (the given mask, the first frame's values and
// columns) with this frame's own values in it, and the frame's levels over
// the pixels that mask leaves.
struct LaterFrame {
    std::optional<PixelMask> own; // none when the frame adds no value: the judged mask serves
    FrameLevels levels;

    const PixelMask& mask(const PixelMask& judged) const { return own ? *own : judged; }
};

LaterFrame judgeLaterFrame(FrameRef frame, const PixelMask& judged, const ValueRules& rules) {
    LaterFrame later;
    visitSampleType(frame.type(), [&](auto zero) {
        markValues<decltype(zero)>(frame, rules, [&]() -> PixelMask& {
            if (!later.own)
                later.own = judged;
            return *later.own;
        });
    });
    later.levels = frameLevels(frame, later.mask(judged));
    return later;
}

} // namespace

FirstFrameJudgement judgeFirstFrame(FrameRef first, const PixelMask* given) {
    FirstFrameJudgement judgement;
    judgement.width = first.width();
    judgement.height = first.height();
    judgement.type = first.type();
    judgement.values = valueRulesOf(first);
    judgement.given = PixelMask(first.width(), first.height());
    if (given)
        judgement.given.include(*given);
    // Each frame's values masked before its levels and neighbours are
    // judged; only what stays joins the series' mask.
    judgement.judged = judgement.given;
    markValueDefects(first, judgement.values, judgement.judged);
    judgement.levels = frameLevels(first, judgement.judged);
    markDeviantColumns(first, judgement.levels, judgement.judged);
    return judgement;
}

DetectorMask seriesDefects(std::span<const FrameRef> series, const PixelMask* given) {
    if (series.empty()) {
        DetectorMask result;
        if (given)
            result.pixels = *given;
        return result;
    }
    return seriesDefects(judgeFirstFrame(series.front(), given), series);
}

DetectorMask seriesDefects(const FirstFrameJudgement& judgement, std::span<const FrameRef> series) {
    if (series.empty())
        return {judgement.given, judgement.values};
    std::vector<FrameRef> frames;
    for (const FrameRef& frame : series)
        if (frame.width() == judgement.width && frame.height() == judgement.height &&
            frame.type() == judgement.type)
            frames.push_back(frame);
    DetectorMask result;
    result.values = judgement.values;
    PixelMask& mask = result.pixels;
    mask = judgement.given;
    const PixelMask& judged = judgement.judged;
    for (int r = 0; r < mask.height(); ++r)
        if (judged.rowHasMasked(r))
            for (int x = 0; x < mask.width(); ++x)
                if (judged.reason(x, r) == MaskReason::Column)
                    mask.mark(x, r, MaskReason::Column);
    const FrameRef first = frames.front();
    if (frames.size() == 1) {
        const IsolatedSearch found = isolatedPixelsOf(first, judgement.levels, judged);
        for (const IsolatedPixel& p : found.pixels)
            if (p.excess > found.light)
                mask.mark(p.x, p.r, MaskReason::Isolated);
        return result;
    }
    // A pixel hot in every frame is persistent: the first frame's single
    // pixels are found, and only they are judged in the frames after it.
    // Those frames' own values and levels are found each on a thread of its
    // own while this one searches the first (where no thread can be started,
    // a frame is judged when it is asked for).
    std::vector<std::future<LaterFrame>> later;
    for (std::size_t i = 1; i < frames.size(); ++i)
        later.push_back(std::async(std::launch::async | std::launch::deferred, judgeLaterFrame,
                                   frames[i], std::cref(judged), std::cref(result.values)));
    std::vector<IsolatedPixel> persistent =
        isolatedPixelsOf(first, judgement.levels, judged).pixels;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const LaterFrame frame = later[i - 1].get();
        persistent = stillIsolated(frames[i], frame.levels, frame.mask(judged), persistent);
    }
    for (const IsolatedPixel& p : persistent)
        mask.mark(p.x, p.r, MaskReason::Persistent);
    return result;
}

} // namespace rowshift
