#include "events/Centroiding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Enough pixels for the median and its absolute deviation to be known to a
// fraction of a percent, few enough to sort in well under a millisecond.
constexpr std::size_t MaxNoiseSamples = std::size_t(1) << 16;

// The frame's samples minus the dark, as float: one pass, then every later
// step reads one type.
std::vector<float> signalOf(const Frame& frame, const Frame* dark) {
    std::vector<float> signal(frame.sampleCount());
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        const std::span<const T> samples = frame.samples<T>();
        for (std::size_t i = 0; i < samples.size(); ++i)
            signal[i] = float(samples[i]);
    });
    if (dark) {
        visitSampleType(dark->type(), [&](auto zero) {
            using T = decltype(zero);
            const std::span<const T> samples = dark->samples<T>();
            for (std::size_t i = 0; i < samples.size(); ++i)
                signal[i] -= float(samples[i]);
        });
    }
    return signal;
}

double medianInPlace(std::vector<double>& values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    return values[middle];
}

// The p-quantile of the values. Counts of an integer detector are whole
// numbers, so most pixels share a few values and a plain quantile moves in
// whole steps; there each value is taken to stand for the interval of width 1
// around it, and the quantile is interpolated within it.
double quantileInPlace(std::vector<double>& values, double p, bool wholeNumbers) {
    const double place = p * double(values.size());
    const std::size_t index = std::min(values.size() - 1, std::size_t(place));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(index), values.end());
    const double value = values[index];
    if (!wholeNumbers)
        return value;
    std::size_t below = 0, equal = 0;
    for (const double v : values) {
        below += v < value;
        equal += v == value;
    }
    return value - 0.5 + (place - double(below)) / double(equal);
}

struct Background {
    double bias = 0;
    double noise = 0;
};

// The median and the robust sigma (from the quartiles) of an evenly spread
// sample of the pixels.
Background backgroundOf(std::span<const float> signal) {
    const std::size_t stride = std::max<std::size_t>(1, signal.size() / MaxNoiseSamples);
    std::vector<double> sample;
    sample.reserve(signal.size() / stride + 1);
    bool wholeNumbers = true;
    for (std::size_t i = 0; i < signal.size(); i += stride)
        if (std::isfinite(signal[i])) {
            sample.push_back(signal[i]);
            wholeNumbers = wholeNumbers && signal[i] == std::floor(signal[i]);
        }
    if (sample.empty())
        return {};
    Background background;
    background.bias = quantileInPlace(sample, 0.5, wholeNumbers);
    const double interquartile =
        quantileInPlace(sample, 0.75, wholeNumbers) - quantileInPlace(sample, 0.25, wholeNumbers);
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

struct Cluster {
    std::vector<std::size_t> pixels; // indices into the frame
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Grows the cluster of above-threshold pixels that touch `seed` (8-connected),
// marking each one taken.
void growCluster(std::span<const float> signal, std::vector<std::uint8_t>& taken, int width,
                 int height, float level, std::size_t seed, Cluster& cluster,
                 std::vector<std::size_t>& stack) {
    cluster.pixels.clear();
    const int seedX = int(seed % std::size_t(width)), seedY = int(seed / std::size_t(width));
    cluster.left = cluster.right = seedX;
    cluster.top = cluster.bottom = seedY;
    stack.assign(1, seed);
    taken[seed] = 1;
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
                if (!taken[next] && signal[next] > level) {
                    taken[next] = 1;
                    stack.push_back(next);
                }
            }
        }
    }
}

// The centre of mass and the summed signal over the cluster's box grown by
// one pixel on every side, where the cloud's faint edge lies.
CentroidEvent centreOf(std::span<const float> signal, int width, int height, double bias,
                       const Cluster& cluster) {
    const int left = std::max(cluster.left - 1, 0), right = std::min(cluster.right + 1, width - 1);
    const int top = std::max(cluster.top - 1, 0), bottom = std::min(cluster.bottom + 1, height - 1);
    double sum = 0, sumX = 0, sumRow = 0;
    for (int row = top; row <= bottom; ++row) {
        const float* line = signal.data() + std::size_t(row) * std::size_t(width);
        for (int column = left; column <= right; ++column) {
            const double value = double(line[column]) - bias;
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
        const std::size_t brightest =
            *std::max_element(cluster.pixels.begin(), cluster.pixels.end(),
                              [&](std::size_t a, std::size_t b) { return signal[a] < signal[b]; });
        event.x = double(brightest % std::size_t(width));
        event.y = double(height - 1) - double(brightest / std::size_t(width));
    }
    return event;
}

QString optionProblem(const Frame& frame, const CentroidOptions& options, const Frame* dark) {
    if (frame.isEmpty())
        return QStringLiteral("the frame is empty.");
    if (dark && (dark->width() != frame.width() || dark->height() != frame.height()))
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

// Clusters brighter than the limit times the median are pile-up.
void rejectBright(std::vector<CentroidEvent>& events, double maxBrightness,
                  CentroidCounts& counts) {
    if (maxBrightness <= 0 || int(events.size()) < MinimumClustersForBrightness)
        return;
    std::vector<double> intensities;
    intensities.reserve(events.size());
    for (const CentroidEvent& event : events)
        intensities.push_back(event.intensity);
    const double limit = maxBrightness * medianInPlace(intensities);
    const auto bright = std::remove_if(events.begin(), events.end(),
                                       [&](const auto& event) { return event.intensity > limit; });
    counts.tooBright = int(events.end() - bright);
    events.erase(bright, events.end());
}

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

FrameCentroids centroidFrame(const Frame& frame, const CentroidOptions& options, const Frame* dark,
                             int frameIndex) {
    FrameCentroids result;
    if (QString problem = optionProblem(frame, options, dark); !problem.isEmpty()) {
        result.error = problem;
        return result;
    }
    const int width = frame.width(), height = frame.height();
    const std::vector<float> signal = signalOf(frame, dark);
    const Background background = backgroundOf(signal);
    CentroidCounts& counts = result.counts;
    counts.bias = background.bias;
    counts.noise = background.noise;
    counts.threshold = options.threshold.value_or(DefaultThresholdSigmas * background.noise);
    const float level = float(background.bias + counts.threshold);

    std::vector<std::uint8_t> taken(signal.size(), 0);
    std::vector<std::size_t> stack;
    Cluster cluster;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        // NaN compares false, so masked pixels never start or join a cluster.
        if (taken[i] || !(signal[i] > level))
            continue;
        growCluster(signal, taken, width, height, level, i, cluster, stack);
        ++counts.clusters;
        if (int(cluster.pixels.size()) > options.maxCluster) {
            ++counts.tooLarge;
            continue;
        }
        CentroidEvent event = centreOf(signal, width, height, background.bias, cluster);
        event.frame = frameIndex;
        result.events.push_back(event);
    }
    rejectBright(result.events, options.maxBrightness, counts);
    if (options.estimator == CentroidEstimator::EtaCorrected)
        etaCorrect(result.events);
    counts.events = int(result.events.size());
    return result;
}
