/*
 * Turns frame samples into screen images. autoContrast picks a display range from low and high
 * percentiles, displayLevel maps a value through that range and a stretch to 0..1, colourTable
 * supplies 256 colours, and displayImage combines them into an 8-bit indexed image. maxPooled
 * shrinks a frame by block maxima before display. Each entry point dispatches on the frame's
 * sample type through visitSampleType. Samples of at most two bytes go through a histogram or a
 * lookup table indexed by the sample itself, and wider types through a copy of the finite samples
 * or a call per pixel.
 */
#include "frameswindow/FrameDisplay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace rowshift {

namespace {

// The 0.5th and 99.5th percentiles; the bottom and top half percent of samples are pushed to the
// ends of the scale.
constexpr double LowPercentile = 0.005;
constexpr double HighPercentile = 0.995;
// How strongly the log stretch lifts the faint end: log(1 + k t) / log(1 + k).
constexpr double LogStrength = 1000;

// The value below which a fraction q of the sorted values lie.
double percentileOfSorted(const std::vector<float>& sorted, double q) {
    // The index is min(size - 1, floor(q * size)): for 1000 values and q 0.995 it is 995. Callers
    // only pass non-empty vectors.
    const std::size_t index = std::min(sorted.size() - 1, std::size_t(q * double(sorted.size())));
    return sorted[index];
}

// Same index rule as percentileOfSorted, but nth_element only partly reorders the vector, which is
// enough for one value. The vector stays a permutation, so it can be queried again for another q.
double nthValue(std::vector<float>& values, double q) {
    const std::size_t index = std::min(values.size() - 1, std::size_t(q * double(values.size())));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    return values[index];
}

// Infinities and NaN are dropped, so the percentiles of floating-point frames ignore them. The
// reserve is for the full count, the most that can be kept.
template <class T> std::vector<float> finiteSamples(const Frame& frame) {
    std::vector<float> values;
    values.reserve(frame.sampleCount());
    for (const T sample : frame.samples<T>())
        if (std::isfinite(double(sample)))
            values.push_back(float(sample));
    return values;
}

// 8- and 16-bit frames through a histogram: one pass, no copy of the frame.
template <class T> DisplayRange contrastFromHistogram(const Frame& frame) {
    // One counter per possible sample value: 256 for 8-bit frames, 65536 for 16-bit ones.
    std::vector<std::size_t> counts(std::size_t(1) << (8 * sizeof(T)), 0);
    for (const T sample : frame.samples<T>())
        ++counts[sample];
    // Walks the counts upward from `first` and returns the first value at which the running count
    // passes floor(q * total). For 1000 samples and q 0.995, that is the value of the 996th
    // smallest sample. If the walk ends without passing, it returns the top value.
    auto valueAt = [&](std::size_t first, std::size_t total, double q) {
        const auto wanted = std::size_t(q * double(total));
        std::size_t seen = 0;
        for (std::size_t v = first; v < counts.size(); ++v) {
            seen += counts[v];
            if (seen > wanted)
                return double(v);
        }
        return double(counts.size() - 1);
    };
    const std::size_t total = frame.sampleCount();
    const double low = valueAt(0, total, LowPercentile);
    double high = valueAt(0, total, HighPercentile);
    // Sparse case: take 990 zeros and 10 photons at 50..59. Both percentiles are 0. The 10 counts
    // above 0 give wanted = floor(0.995 * 10) = 9, which is first passed at the 10th photon, so
    // high becomes 59.
    if (high <= low) {
        std::size_t above = 0;
        for (std::size_t v = std::size_t(low) + 1; v < counts.size(); ++v)
            above += counts[v];
        if (above > 0)
            high = valueAt(std::size_t(low) + 1, above, HighPercentile);
    }
    // At least one count wide, so displayLevel always has a positive span.
    return {low, std::max(high, low + 1)};
}

template <class T> DisplayRange contrastFromSamples(const Frame& frame) {
    std::vector<float> values = finiteSamples<T>(frame);
    // A frame with no finite sample (all NaN, say) gets the default range.
    if (values.empty())
        return {0, 1};
    const double low = nthValue(values, LowPercentile);
    double high = nthValue(values, HighPercentile);
    // Same sparse rule as the histogram path. Here the samples above low are sorted in full,
    // because percentileOfSorted indexes a sorted vector.
    if (high <= low) {
        std::vector<float> above;
        for (const float v : values)
            if (v > low)
                above.push_back(v);
        if (!above.empty()) {
            std::sort(above.begin(), above.end());
            high = percentileOfSorted(above, HighPercentile);
        }
    }
    // A flat frame, or one with no sample above low, gets a range one unit wide.
    return {low, high > low ? high : low + 1};
}

// Linear blend per channel, rounded: t 0 gives a and t 1 gives b. qRgb makes the result opaque.
QRgb mix(QRgb a, QRgb b, double t) {
    auto channel = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return qRgb(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)),
                channel(qBlue(a), qBlue(b)));
}

// Anchors of a perceptually uniform blue-green-yellow map, evenly spaced.
constexpr std::array<QRgb, 9> PerceptualAnchors{
    0xff440154, 0xff472d7b, 0xff3b528b, 0xff2c728e, 0xff21918c,
    0xff28ae80, 0xff5ec962, 0xffaddc30, 0xfffde725,
};

// Each output sample becomes the largest input sample of its factor × factor block. Every input
// row of the block is folded into the output row one at a time.
template <class T> void poolInto(const Frame& in, Frame& out, int factor) {
    for (int oy = 0; oy < out.height(); ++oy) {
        const std::span<T> target = out.row<T>(oy);
        // A block of NaN only stays at the lowest value: shown as the bottom.
        std::fill(target.begin(), target.end(), std::numeric_limits<T>::lowest());
        // Edge blocks are clipped. For an input 10 rows high and factor 4, output rows cover input
        // rows 0–3, 4–7 and 8–9.
        const int lastRow = std::min(in.height(), (oy + 1) * factor);
        for (int y = oy * factor; y < lastRow; ++y) {
            const std::span<const T> source = in.row<T>(y);
            for (int ox = 0; ox < out.width(); ++ox) {
                const int first = ox * factor, last = std::min(in.width(), first + factor);
                T best = target[std::size_t(ox)];
                for (int x = first; x < last; ++x)
                    // NaN never wins: a comparison with it is false.
                    if (source[std::size_t(x)] > best)
                        best = source[std::size_t(x)];
                target[std::size_t(ox)] = best;
            }
        }
    }
}

} // namespace

// Empty frames get the default range. Types of at most two bytes use the one-pass histogram; wider
// ones use a copy of the samples.
DisplayRange autoContrast(const Frame& frame) {
    if (frame.isEmpty())
        return {0, 1};
    return visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        if constexpr (sizeof(T) <= 2)
            return contrastFromHistogram<T>(frame);
        else
            return contrastFromSamples<T>(frame);
    });
}

// value == value is false only for NaN. For the range 100..300 and the value 150, t = 0.25. Sqrt
// gives 0.5, and Log gives log1p(250)/log1p(1000) ≈ 0.80. With span ≤ 0, t becomes a step at high.
double displayLevel(double value, const DisplaySettings& settings) {
    if (!(value == value))
        return 0;
    const double span = settings.range.high - settings.range.low;
    const double t = span > 0 ? std::clamp((value - settings.range.low) / span, 0.0, 1.0)
                              : (value >= settings.range.high ? 1.0 : 0.0);
    switch (settings.stretch) {
    case Stretch::Linear:
        return t;
    case Stretch::Sqrt:
        return std::sqrt(t);
    case Stretch::Log:
        return std::log1p(LogStrength * t) / std::log1p(LogStrength);
    }
    // Reached only for a Stretch value outside the three cases.
    return t;
}

// Grey maps index i to (i, i, i). Perceptual places i at i/255 × 8 along the 9 anchors and blends
// the two around it. For i = 128, position 4.016 lies just past anchor 4. below is capped at 7, so
// i = 255 (position 8) gets anchor 8 with fraction 1.
QVector<QRgb> colourTable(ColourMap map) {
    QVector<QRgb> table(256);
    for (int i = 0; i < 256; ++i) {
        if (map == ColourMap::Grey) {
            table[i] = qRgb(i, i, i);
            continue;
        }
        const double position = i / 255.0 * double(PerceptualAnchors.size() - 1);
        const auto below = std::min(std::size_t(position), PerceptualAnchors.size() - 2);
        table[i] =
            mix(PerceptualAnchors[below], PerceptualAnchors[below + 1], position - double(below));
    }
    return table;
}

// Factor ≤ 1, or an empty frame, returns the frame unchanged. Otherwise the size is rounded up:
// 1000 × 500 at factor 3 gives 334 × 167.
Frame maxPooled(const Frame& frame, int factor) {
    if (factor <= 1 || frame.isEmpty())
        return frame;
    Frame out((frame.width() + factor - 1) / factor, (frame.height() + factor - 1) / factor,
              frame.type());
    visitSampleType(frame.type(), [&](auto zero) { poolInto<decltype(zero)>(frame, out, factor); });
    return out;
}

// Each pixel is an index into the colour table: round(level × 255), so level 0 is index 0 and
// level 1 is index 255.
QImage displayImage(const Frame& frame, const DisplaySettings& settings) {
    QImage image(frame.width(), frame.height(), QImage::Format_Indexed8);
    image.setColorTable(colourTable(settings.colours));
    auto index = [&](double value) {
        return uchar(std::lround(displayLevel(value, settings) * 255));
    };
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        if constexpr (sizeof(T) <= 2) {
            // Every possible sample looked up once, not per pixel.
            std::vector<uchar> lookup(std::size_t(1) << (8 * sizeof(T)));
            for (std::size_t v = 0; v < lookup.size(); ++v)
                lookup[v] = index(double(v));
            for (int y = 0; y < frame.height(); ++y) {
                // scanLine rows may be padded; only the first width bytes are written.
                uchar* line = image.scanLine(y);
                for (const T sample : frame.row<T>(y))
                    *line++ = lookup[sample];
            }
        } else {
            for (int y = 0; y < frame.height(); ++y) {
                uchar* line = image.scanLine(y);
                for (const T sample : frame.row<T>(y))
                    *line++ = index(double(sample));
            }
        }
    });
    return image;
}

// x and y are not checked here. FrameView emits only in-frame pixels, or x = -1, which
// FramesWindow::pointerAt rejects before calling this.
double sampleAt(const Frame& frame, int x, int y) {
    return visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        return double(frame.row<T>(y)[std::size_t(x)]);
    });
}

} // namespace rowshift
