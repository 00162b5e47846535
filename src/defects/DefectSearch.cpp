#include "defects/DefectSearch.h"

#include "stats/ProfileStats.h"

#include <algorithm>
#include <array>
#include <cmath>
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

template <class T> void markNotANumber(FrameRef frame, PixelMask& mask) {
    if constexpr (std::is_floating_point_v<T>) {
        for (int r = 0; r < frame.height(); ++r) {
            const std::span<const T> row = frame.row<T>(r);
            for (int x = 0; x < frame.width(); ++x)
                if (!std::isfinite(row[std::size_t(x)]))
                    mask.mark(x, r, MaskReason::NotANumber);
        }
    }
}

// Whether the frame holds counts whose only negative values are the codes
// of a counting detector, and holds one of them.
template <class T> bool holdsSentinels(FrameRef frame) {
    if constexpr (!std::is_signed_v<T>) {
        return false;
    } else {
        bool negative = false;
        for (const T value : frame.samples<T>()) {
            if constexpr (std::is_floating_point_v<T>) {
                if (!std::isfinite(value))
                    continue;
                if (value != std::nearbyint(value))
                    return false;
            }
            if (value < 0) {
                if (value != T(-1) && value != T(-2))
                    return false;
                negative = true;
            }
        }
        return negative;
    }
}

template <class T> void markSentinels(FrameRef frame, PixelMask& mask) {
    if (!holdsSentinels<T>(frame))
        return;
    for (int r = 0; r < frame.height(); ++r) {
        const std::span<const T> row = frame.row<T>(r);
        for (int x = 0; x < frame.width(); ++x)
            if (row[std::size_t(x)] < 0)
                mask.mark(x, r, MaskReason::Sentinel);
    }
}

template <class T> void markTopOfType(FrameRef frame, PixelMask& mask) {
    if constexpr (std::is_integral_v<T> && sizeof(T) >= 2) {
        constexpr double range =
            double(std::numeric_limits<T>::max()) - double(std::numeric_limits<T>::lowest()) + 1;
        constexpr T from = T(double(std::numeric_limits<T>::max()) + 1 - range / 256);
        std::size_t count = 0;
        for (const T value : frame.samples<T>())
            count += value >= from ? 1 : 0;
        // Half the frame up there is its level, not a defect.
        if (count == 0 || 2 * count > frame.sampleCount())
            return;
        for (int r = 0; r < frame.height(); ++r) {
            const std::span<const T> row = frame.row<T>(r);
            for (int x = 0; x < frame.width(); ++x)
                if (row[std::size_t(x)] >= from)
                    mask.mark(x, r, MaskReason::TopOfType);
        }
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

template <class T>
ColumnLevels columnLevels(FrameRef frame, const FrameLevels& noise, const PixelMask& mask) {
    const int step = std::max(1, frame.height() / ColumnSampleRows);
    std::vector<std::vector<double>> columns(std::size_t(frame.width()));
    ColumnLevels result;
    for (int r = 0; r < frame.height(); r += step, ++result.rows) {
        const std::span<const T> row = frame.row<T>(r);
        for (int x = 0; x < frame.width(); ++x)
            if (!mask.masked(x, r))
                columns[std::size_t(x)].push_back(double(row[std::size_t(x)]));
    }
    result.levels.assign(columns.size(), std::numeric_limits<double>::quiet_NaN());
    for (std::size_t x = 0; x < columns.size(); ++x) {
        if (columns[x].empty())
            continue;
        const double median = medianOf(columns[x]);
        const double reach = DefectThreshold * noise.noiseAt(median);
        double sum = 0;
        for (const double value : columns[x])
            sum += std::clamp(value, median - reach, median + reach);
        result.levels[x] = sum / double(columns[x].size());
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
        std::vector<double> around;
        for (int j = x - ColumnBackgroundReach; j <= x + ColumnBackgroundReach; ++j)
            if (std::abs(j - x) > 1 && std::isfinite(at(j)))
                around.push_back(at(j));
        if (around.size() < 2)
            continue;
        const double background = medianOf(around);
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
    double background = 0; // the median of the eight around it
    bool along = false;    // a good neighbour above or below
    bool across = false;   // ... and one to the left or right
};

template <class T>
Neighbourhood neighbourhoodOf(FrameRef frame, const PixelMask& mask, int x, int r) {
    Neighbourhood n;
    std::array<double, 8> around{};
    std::size_t count = 0;
    for (int dr = -1; dr <= 1; ++dr)
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = x + dx, rr = r + dr;
            if ((dx == 0 && dr == 0) || xx < 0 || rr < 0 || xx >= frame.width() ||
                rr >= frame.height() || mask.masked(xx, rr))
                continue;
            const double value = double(frame.row<T>(rr)[std::size_t(xx)]);
            if (!std::isfinite(value))
                continue;
            around[count++] = value;
            if (dx == 0 || dr == 0) {
                n.highest = std::max(n.highest, value);
                n.lowest = std::min(n.lowest, value);
                (dx == 0 ? n.along : n.across) = true;
            }
        }
    n.background = medianOf(std::span<const double>(around.data(), count));
    return n;
}

template <class T>
void markIsolated(FrameRef frame, const FrameLevels& levels, IsolatedRule rule, MaskReason why,
                  PixelMask& mask) {
    // Pixels below this stand the threshold above no neighbour near the
    // background (half of it leaves room for a neighbour below the
    // background by its noise).
    const double candidate =
        levels.background + DefectThreshold / 2 * levels.noiseAt(levels.background);
    struct Candidate {
        int x, r;
        double excess;
    };
    std::vector<Candidate> isolated;
    // The brightest level two neighbouring pixels reach together: the light
    // of the frame reaches it, a lone pixel does not.
    double light = candidate - levels.background;
    for (int r = 0; r < frame.height(); ++r) {
        const std::span<const T> row = frame.row<T>(r);
        for (int x = 0; x < frame.width(); ++x) {
            const double value = double(row[std::size_t(x)]);
            if (!(value > candidate) || mask.masked(x, r))
                continue;
            const Neighbourhood n = neighbourhoodOf<T>(frame, mask, x, r);
            if (!n.along || !n.across)
                continue;
            light = std::max(light, std::min(value, n.highest) - levels.background);
            if (standsOut(value, n.highest, n.lowest, n.background, levels.noiseAt(n.highest), +1))
                isolated.push_back({x, r, value - n.background});
        }
    }
    for (const Candidate& c : isolated)
        if (rule == IsolatedRule::NarrowAndFar || c.excess > light)
            mask.mark(c.x, c.r, why);
}

} // namespace

void markValueDefects(FrameRef frame, PixelMask& mask) {
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        markNotANumber<T>(frame, mask);
        markSentinels<T>(frame, mask);
        markTopOfType<T>(frame, mask);
    });
}

void markDeviantColumns(FrameRef frame, const FrameLevels& levels, PixelMask& mask) {
    visitSampleType(frame.type(),
                    [&](auto zero) { markColumns<decltype(zero)>(frame, levels, mask); });
}

void markIsolatedPixels(FrameRef frame, const FrameLevels& levels, IsolatedRule rule,
                        MaskReason why, PixelMask& mask) {
    visitSampleType(frame.type(), [&](auto zero) {
        markIsolated<decltype(zero)>(frame, levels, rule, why, mask);
    });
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

PixelMask seriesDefects(std::span<const FrameRef> frames, const PixelMask* given) {
    if (frames.empty())
        return given ? *given : PixelMask();
    const FrameRef first = frames.front();
    if (frames.size() == 1) {
        PixelMask mask = frameDefects(first, given);
        // Values are each frame's own: the series mask keeps what stays.
        PixelMask lasting(first.width(), first.height());
        for (int r = 0; r < mask.height(); ++r)
            for (int x = 0; x < mask.width(); ++x)
                if (const MaskReason why = mask.reason(x, r); why == MaskReason::Given ||
                                                              why == MaskReason::Column ||
                                                              why == MaskReason::Isolated)
                    lasting.mark(x, r, why);
        return lasting;
    }
    PixelMask mask(first.width(), first.height());
    if (given)
        mask.include(*given);
    // Each frame's values masked before its levels and neighbours are
    // judged; only what every frame shows joins the series' mask.
    PixelMask columns = mask;
    markValueDefects(first, columns);
    markDeviantColumns(first, frameLevels(first, columns), columns);
    std::vector<int> hot(first.sampleCount(), 0);
    for (const FrameRef& frame : frames) {
        PixelMask own = columns;
        markValueDefects(frame, own);
        const FrameLevels levels = frameLevels(frame, own);
        PixelMask judged = own;
        markIsolatedPixels(frame, levels, IsolatedRule::NarrowAndFar, MaskReason::Persistent,
                           judged);
        for (int r = 0; r < frame.height(); ++r) {
            if (!judged.rowHasMasked(r))
                continue;
            for (int x = 0; x < frame.width(); ++x)
                if (judged.reason(x, r) == MaskReason::Persistent)
                    ++hot[std::size_t(r) * std::size_t(frame.width()) + std::size_t(x)];
        }
    }
    for (int r = 0; r < columns.height(); ++r)
        for (int x = 0; x < columns.width(); ++x)
            if (const MaskReason why = columns.reason(x, r);
                why == MaskReason::Given || why == MaskReason::Column)
                mask.mark(x, r, why);
    for (int r = 0; r < mask.height(); ++r)
        for (int x = 0; x < mask.width(); ++x)
            if (hot[std::size_t(r) * std::size_t(mask.width()) + std::size_t(x)] ==
                int(frames.size()))
                mask.mark(x, r, MaskReason::Persistent);
    return mask;
}

} // namespace rowshift
