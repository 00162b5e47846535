#include "events/Centroiding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace rowshift {

namespace {

// Enough pixels for the median and its absolute deviation to be known to a
// fraction of a percent, few enough to count in well under a millisecond.
constexpr std::size_t MaxNoiseSamples = std::size_t(1) << 16;

// The frame's samples minus the dark, as float. Only made when there is a
// dark: without one the frame's own samples are read where they lie, as
// copying them would cost more than finding the photons.
std::vector<float> darkSubtracted(const Frame& frame, const Frame& dark) {
    std::vector<float> signal(frame.sampleCount());
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        const std::span<const T> samples = frame.samples<T>();
        for (std::size_t i = 0; i < samples.size(); ++i)
            signal[i] = float(samples[i]);
    });
    visitSampleType(dark.type(), [&](auto zero) {
        using T = decltype(zero);
        const std::span<const T> samples = dark.samples<T>();
        for (std::size_t i = 0; i < samples.size(); ++i)
            signal[i] -= float(samples[i]);
    });
    return signal;
}

// A sample's signal as every later step counts it: through float, as the
// dark-subtracted signal is, so that both paths count alike.
template <class T> double valueOf(T sample) {
    return double(float(sample));
}

double medianInPlace(std::vector<double>& values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    return values[middle];
}

// Quantiles of a sample. Counts of an integer detector are whole numbers, so
// most pixels share a few values and a plain quantile moves in whole steps;
// there each value is taken to stand for the interval of width 1 around it,
// and the quantile is interpolated within it. Whole numbers over a modest
// range are counted in a histogram (one pass, no selection); anything else
// is selected in place.
class Quantiles {
public:
    explicit Quantiles(std::vector<double>& values) : m_values(values) {
        m_wholeNumbers =
            std::all_of(values.begin(), values.end(), [](double v) { return v == std::floor(v); });
        if (!m_wholeNumbers)
            return;
        const auto [low, high] = std::minmax_element(values.begin(), values.end());
        if (*high - *low >= double(MaxHistogramBins))
            return;
        m_low = *low;
        m_histogram.assign(std::size_t(*high - *low) + 1, 0);
        for (const double v : values)
            ++m_histogram[std::size_t(v - m_low)];
    }

    // The p-quantile, 0 <= p < 1.
    double at(double p) {
        const double place = p * double(m_values.size());
        const std::size_t index = std::min(m_values.size() - 1, std::size_t(place));
        if (!m_wholeNumbers)
            return selected(index);
        std::size_t below = 0, equal = 0;
        double value = 0;
        if (!m_histogram.empty()) {
            std::size_t bin = 0;
            while (below + m_histogram[bin] <= index)
                below += m_histogram[bin++];
            value = m_low + double(bin);
            equal = m_histogram[bin];
        } else {
            value = selected(index);
            for (const double v : m_values) {
                below += v < value;
                equal += v == value;
            }
        }
        return value - 0.5 + (place - double(below)) / double(equal);
    }

private:
    static constexpr std::size_t MaxHistogramBins = std::size_t(1) << 20;

    double selected(std::size_t index) {
        std::nth_element(m_values.begin(), m_values.begin() + std::ptrdiff_t(index),
                         m_values.end());
        return m_values[index];
    }

    std::vector<double>& m_values;
    bool m_wholeNumbers = false;
    double m_low = 0;
    std::vector<std::size_t> m_histogram;
};

struct Background {
    double bias = 0;
    double noise = 0;
};

// The median and the robust sigma (from the quartiles) of an evenly spread
// sample of the pixels.
template <class T> Background backgroundOf(std::span<const T> signal) {
    const std::size_t stride = std::max<std::size_t>(1, signal.size() / MaxNoiseSamples);
    std::vector<double> sample;
    sample.reserve(signal.size() / stride + 1);
    for (std::size_t i = 0; i < signal.size(); i += stride)
        if (const double value = valueOf(signal[i]); std::isfinite(value))
            sample.push_back(value);
    if (sample.empty())
        return {};
    Background background;
    Quantiles quantiles(sample);
    background.bias = quantiles.at(0.5);
    const double interquartile = quantiles.at(0.75) - quantiles.at(0.25);
    background.noise = interquartile / 1.349; // a Gaussian's quartiles lie 1.349 sigma apart
    if (background.noise == 0) {
        // More than half the pixels hold the bias exactly: the spread of the
        // rest is what noise there is.
        double sum = 0;
        for (const double value : sample)
            sum += (value - background.bias) * (value - background.bias);
        background.noise = std::sqrt(sum / double(sample.size()));
    }
    return background;
}

// Whether a sample lies above the level, decided as valueOf(sample) > level
// would be but, for 8- and 16-bit counts (which float holds exactly), in the
// samples' own integers, so that a row is tested many pixels at a time.
// NaN compares false, so masked pixels never start or join a cluster.
template <class T> class AboveLevel {
public:
    explicit AboveLevel(float level) : m_level(level) {
        if constexpr (SmallCounts) {
            m_everything = level < 0;
            m_nothing = !(level < float(std::numeric_limits<T>::max())); // also for NaN
            if (!m_everything && !m_nothing)
                m_cut = T(std::floor(level));
        }
    }

    bool operator()(T sample) const {
        if constexpr (SmallCounts)
            return m_everything || (!m_nothing && sample > m_cut);
        else
            return float(sample) > m_level;
    }

    // Whether any of the n samples from `first` lies above: without a branch
    // per pixel (the largest of them against the cut for counts), as nearly
    // every stretch of a sparse frame holds none.
    bool any(const T* first, int n) const {
        if constexpr (SmallCounts) {
            if (m_everything || m_nothing)
                return m_everything;
            T highest = 0;
            for (int i = 0; i < n; ++i)
                highest = std::max(highest, first[i]);
            return highest > m_cut;
        } else {
            unsigned found = 0;
            for (int i = 0; i < n; ++i)
                found |= unsigned(float(first[i]) > m_level);
            return found != 0;
        }
    }

private:
    static constexpr bool SmallCounts = std::is_integral_v<T> && sizeof(T) <= 2;
    float m_level;
    bool m_everything = false, m_nothing = false;
    T m_cut{};
};

// One bit per pixel: which pixels a cluster has taken already. An eighth of
// a byte map, so clearing it and reaching into it stay in the cache.
class TakenPixels {
public:
    explicit TakenPixels(std::size_t count) : m_words((count + 63) / 64, 0) {}
    bool has(std::size_t index) const { return (m_words[index / 64] >> (index % 64)) & 1; }
    void take(std::size_t index) { m_words[index / 64] |= std::uint64_t(1) << (index % 64); }

private:
    std::vector<std::uint64_t> m_words;
};

struct Cluster {
    std::vector<std::size_t> pixels; // indices into the frame
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Grows the cluster of above-threshold pixels that touch `seed` (8-connected),
// marking each one taken.
template <class T>
void growCluster(std::span<const T> signal, TakenPixels& taken, int width, int height,
                 const AboveLevel<T>& above, std::size_t seed, Cluster& cluster,
                 std::vector<std::size_t>& stack) {
    cluster.pixels.clear();
    const int seedX = int(seed % std::size_t(width)), seedY = int(seed / std::size_t(width));
    cluster.left = cluster.right = seedX;
    cluster.top = cluster.bottom = seedY;
    stack.assign(1, seed);
    taken.take(seed);
    while (!stack.empty()) {
        const std::size_t index = stack.back();
        stack.pop_back();
        cluster.pixels.push_back(index);
        const int x = int(index % std::size_t(width)), y = int(index / std::size_t(width));
        cluster.left = std::min(cluster.left, x);
        cluster.right = std::max(cluster.right, x);
        cluster.top = std::min(cluster.top, y);
        cluster.bottom = std::max(cluster.bottom, y);
        for (int dy = -1; dy <= 1; ++dy) {
            const int ny = y + dy;
            if (ny < 0 || ny >= height)
                continue;
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx;
                if (nx < 0 || nx >= width)
                    continue;
                const std::size_t next = std::size_t(ny) * std::size_t(width) + std::size_t(nx);
                if (!taken.has(next) && above(signal[next])) {
                    taken.take(next);
                    stack.push_back(next);
                }
            }
        }
    }
}

// The centre of mass and the summed signal over the cluster's box grown by
// one pixel on every side, where the cloud's faint edge lies.
template <class T>
CentroidEvent centreOf(std::span<const T> signal, int width, int height, double bias,
                       const Cluster& cluster) {
    const int left = std::max(cluster.left - 1, 0), right = std::min(cluster.right + 1, width - 1);
    const int top = std::max(cluster.top - 1, 0), bottom = std::min(cluster.bottom + 1, height - 1);
    double sum = 0, sumX = 0, sumRow = 0;
    for (int row = top; row <= bottom; ++row) {
        const T* line = signal.data() + std::size_t(row) * std::size_t(width);
        for (int column = left; column <= right; ++column) {
            const double value = valueOf(line[column]) - bias;
            if (!std::isfinite(value))
                continue; // a masked pixel holds no charge we know of
            sum += value;
            sumX += value * column;
            sumRow += value * row;
        }
    }
    CentroidEvent event;
    event.intensity = sum;
    // The cluster's pixels are all above the bias, so the sum is positive
    // unless the noise around them is wildly negative; then the brightest
    // pixel's centre is the honest answer.
    if (sum > 0) {
        event.x = std::clamp(sumX / sum, double(left), double(right));
        const double row = std::clamp(sumRow / sum, double(top), double(bottom));
        event.y = double(height - 1) - row;
    } else {
        const std::size_t brightest = *std::max_element(
            cluster.pixels.begin(), cluster.pixels.end(),
            [&](std::size_t a, std::size_t b) { return valueOf(signal[a]) < valueOf(signal[b]); });
        event.x = double(brightest % std::size_t(width));
        event.y = double(height - 1) - double(brightest / std::size_t(width));
    }
    return event;
}

// Pixels tested together for any above the level before each is looked at.
constexpr int ScanBlock = 32;

// Every cluster of the signal, in the order of their first pixels (row after
// row). Nearly every stretch of a sparse frame lies below the level, so rows
// are tested a block at a time and only a block holding a pixel above it is
// searched pixel by pixel.
template <class T>
void findClusters(std::span<const T> signal, int width, int height, const CentroidOptions& options,
                  int frameIndex, FrameCentroids& result) {
    const Background background = backgroundOf(signal);
    CentroidCounts& counts = result.counts;
    counts.bias = background.bias;
    counts.noise = background.noise;
    counts.threshold = options.threshold.value_or(DefaultThresholdSigmas * background.noise);
    const AboveLevel<T> above(float(background.bias + counts.threshold));

    TakenPixels taken(signal.size());
    std::vector<std::size_t> stack;
    Cluster cluster;
    for (int row = 0; row < height; ++row) {
        const std::size_t rowStart = std::size_t(row) * std::size_t(width);
        const T* line = signal.data() + rowStart;
        for (int blockStart = 0; blockStart < width; blockStart += ScanBlock) {
            const int blockEnd = std::min(width, blockStart + ScanBlock);
            if (!above.any(line + blockStart, blockEnd - blockStart))
                continue;
            for (int column = blockStart; column < blockEnd; ++column) {
                const std::size_t i = rowStart + std::size_t(column);
                if (!above(line[column]) || taken.has(i))
                    continue;
                growCluster(signal, taken, width, height, above, i, cluster, stack);
                ++counts.clusters;
                if (int(cluster.pixels.size()) > options.maxCluster) {
                    ++counts.tooLarge;
                    continue;
                }
                CentroidEvent event = centreOf(signal, width, height, background.bias, cluster);
                event.frame = frameIndex;
                result.events.push_back(event);
            }
        }
    }
}

bool darkMismatches(const Frame& frame, const Frame* dark) {
    return dark && (dark->width() != frame.width() || dark->height() != frame.height());
}

QString optionProblem(const Frame& frame, const CentroidOptions& options, const Frame* dark) {
    if (frame.isEmpty())
        return QStringLiteral("the frame is empty.");
    if (darkMismatches(frame, dark))
        return QStringLiteral("the dark frame is %1 x %2 pixels, the frame %3 x %4.")
            .arg(dark->width())
            .arg(dark->height())
            .arg(frame.width())
            .arg(frame.height());
    if (options.threshold && !(*options.threshold > 0 && std::isfinite(*options.threshold)))
        return QStringLiteral("the threshold must be a number above 0.");
    if (options.maxCluster < 1)
        return QStringLiteral("the largest cluster must hold at least one pixel.");
    if (!(options.maxBrightness >= 0) || !std::isfinite(options.maxBrightness))
        return QStringLiteral("the brightness limit must be 0 (none) or above.");
    return {};
}

} // namespace

void rejectBrightClusters(std::vector<CentroidEvent>& events, double maxBrightness,
                          std::span<CentroidCounts> frames, int firstFrame) {
    if (maxBrightness <= 0 || int(events.size()) < MinimumClustersForBrightness)
        return;
    std::vector<double> intensities;
    intensities.reserve(events.size());
    for (const CentroidEvent& event : events)
        intensities.push_back(event.intensity);
    const double limit = maxBrightness * medianInPlace(intensities);
    const auto bright = std::remove_if(events.begin(), events.end(), [&](const auto& event) {
        if (!(event.intensity > limit))
            return false;
        if (const auto f = std::size_t(event.frame - firstFrame); f < frames.size()) {
            ++frames[f].tooBright;
            --frames[f].events;
        }
        return true;
    });
    events.erase(bright, events.end());
}

namespace {

// Maps each coordinate's fraction of a pixel through the empirical
// distribution of all of them.
void etaCorrectAxis(std::vector<CentroidEvent>& events, double CentroidEvent::*axis) {
    std::vector<double> fractions;
    fractions.reserve(events.size());
    for (const CentroidEvent& event : events)
        fractions.push_back(event.*axis - std::round(event.*axis));
    std::vector<double> sorted = fractions;
    std::sort(sorted.begin(), sorted.end());
    const double n = double(sorted.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto low = std::lower_bound(sorted.begin(), sorted.end(), fractions[i]);
        const auto high = std::upper_bound(low, sorted.end(), fractions[i]);
        // Ties share the middle of their ranks.
        const double rank = double(low - sorted.begin()) + double(high - low) / 2;
        const double whole = std::round(events[i].*axis);
        events[i].*axis = whole + rank / n - 0.5;
    }
}

} // namespace

void etaCorrect(std::vector<CentroidEvent>& events) {
    if (int(events.size()) < MinimumEtaPhotons)
        return;
    etaCorrectAxis(events, &CentroidEvent::x);
    etaCorrectAxis(events, &CentroidEvent::y);
}

FrameCentroids findPhotons(const Frame& frame, const CentroidOptions& options, const Frame* dark,
                           int frameIndex) {
    FrameCentroids result;
    if (QString problem = optionProblem(frame, options, dark); !problem.isEmpty()) {
        result.error = problem;
        result.darkMismatch = !frame.isEmpty() && darkMismatches(frame, dark);
        return result;
    }
    const int width = frame.width(), height = frame.height();
    if (dark) {
        const std::vector<float> signal = darkSubtracted(frame, *dark);
        findClusters(std::span<const float>(signal), width, height, options, frameIndex, result);
    } else {
        visitSampleType(frame.type(), [&](auto zero) {
            using T = decltype(zero);
            findClusters(frame.samples<T>(), width, height, options, frameIndex, result);
        });
    }
    result.counts.events = int(result.events.size());
    return result;
}

FrameCentroids centroidFrame(const Frame& frame, const CentroidOptions& options, const Frame* dark,
                             int frameIndex) {
    FrameCentroids result = findPhotons(frame, options, dark, frameIndex);
    if (!result.ok())
        return result;
    rejectBrightClusters(result.events, options.maxBrightness, std::span(&result.counts, 1),
                         frameIndex);
    if (options.estimator == CentroidEstimator::EtaCorrected)
        etaCorrect(result.events);
    return result;
}

} // namespace rowshift
