#include "events/EventSpectrum.h"

#include "stats/ProfileStats.h"
#include "spectrum/Drift.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

QString optionProblem(std::span<const EventList> lists, const Calibration& calibration,
                      const EventSpectrumOptions& options) {
    if (lists.empty())
        return QStringLiteral("no event list was given.");
    if (calibration.width < 1 || calibration.height < 1)
        return QStringLiteral("the calibration is for an empty frame.");
    if (options.oversample < 1 || options.oversample > MaxOversample)
        return QStringLiteral("the oversampling must be from 1 to %1.").arg(MaxOversample);
    if (options.reference < 0 || options.reference >= int(lists.size()))
        return QStringLiteral("the reference list %1 does not exist (0 to %2).")
            .arg(options.reference)
            .arg(lists.size() - 1);
    if (options.columns &&
        (options.columns->from < 0 || options.columns->from > options.columns->to ||
         options.columns->to >= calibration.width))
        return QStringLiteral("the columns %1:%2 lie outside the frame's 0:%3.")
            .arg(options.columns->from)
            .arg(options.columns->to)
            .arg(calibration.width - 1);
    return {};
}

// Every list's photons moved by their shift, as a place in bins of 1/K
// column: bin b covers columns b/K - 0.5 .. (b + 1)/K - 0.5.
class Histogram {
public:
    Histogram(const Calibration& calibration, int oversample)
        : m_calibration(calibration), m_k(oversample),
          m_bins(std::size_t(calibration.width) * std::size_t(oversample)) {}

    std::size_t bins() const { return m_bins; }

    // Adds the list's photons, moved left by drift columns as well, onto
    // counts; returns how many fell outside.
    // squares, when given, gathers the squared weights: a bin's variance for
    // counted photons (Poisson).
    std::size_t add(const EventList& events, double drift, std::vector<double>& counts,
                    std::vector<double>* squares = nullptr) const {
        std::size_t outside = 0;
        const double height = m_calibration.height;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const double y = events.y[i];
            const double x = events.x[i] - m_calibration.shiftAt(y) - drift;
            const double place = std::floor((x + 0.5) * m_k);
            if (!(y >= -0.5 && y < height - 0.5 && place >= 0 && place < double(m_bins))) {
                ++outside;
                continue;
            }
            const double weight = events.weightAt(i);
            counts[std::size_t(place)] += weight;
            if (squares)
                (*squares)[std::size_t(place)] += weight * weight;
        }
        return outside;
    }

    // The detector rows that reach each bin once moved: every row of the
    // frame covers columns -0.5 .. width - 0.5 before its shift, and bins
    // partly reached count their share.
    void addCoverage(double drift, std::vector<double>& coverage) const {
        const double k = m_k;
        std::vector<double> steps(m_bins + 1, 0.0);
        for (int y = 0; y < m_calibration.height; ++y) {
            const double move = m_calibration.shiftAt(y) + drift;
            const double from = std::clamp((-move) * k, 0.0, double(m_bins));
            const double to = std::clamp((m_calibration.width - move) * k, 0.0, double(m_bins));
            if (to <= from)
                continue;
            const double firstWhole = std::ceil(from), lastWhole = std::floor(to);
            if (lastWhole < firstWhole) { // within one bin
                coverage[std::size_t(std::floor(from))] += to - from;
                continue;
            }
            if (firstWhole > from)
                coverage[std::size_t(firstWhole) - 1] += firstWhole - from;
            if (to > lastWhole)
                coverage[std::size_t(lastWhole)] += to - lastWhole;
            steps[std::size_t(firstWhole)] += 1;
            steps[std::size_t(lastWhole)] -= 1;
        }
        double running = 0;
        for (std::size_t b = 0; b < m_bins; ++b) {
            running += steps[b];
            coverage[b] += running;
        }
    }

private:
    const Calibration& m_calibration;
    int m_k;
    std::size_t m_bins;
};

// The bins over the aligned columns: the profile drifts are measured on.
// Bins of 1/K column rather than whole columns, as a line narrower than a
// pixel gives the parabola through the correlation's peak too few points.
std::vector<double> alignmentProfile(const Histogram& histogram, const EventList& events, int k,
                                     SampleRange columns) {
    std::vector<double> fine(histogram.bins(), 0.0);
    histogram.add(events, 0, fine);
    const auto first = fine.begin() + std::ptrdiff_t(columns.from) * k;
    return std::vector<double>(first, first + std::ptrdiff_t(columns.size()) * k);
}

std::vector<FrameDrift> measureDrifts(std::span<const EventList> lists, const Histogram& histogram,
                                      const EventSpectrumOptions& options, SampleRange columns) {
    std::vector<FrameDrift> drifts(lists.size());
    for (std::size_t i = 0; i < lists.size(); ++i) {
        drifts[i].index = int(i);
        drifts[i].status = DriftStatus::Unaligned;
    }
    if (!options.align)
        return drifts;
    const std::size_t referenceIndex = std::size_t(options.reference);
    const std::vector<double> reference =
        alignmentProfile(histogram, lists[referenceIndex], options.oversample, columns);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        FrameDrift& drift = drifts[i];
        if (i == referenceIndex) {
            drift.status = DriftStatus::Reference;
            continue;
        }
        const DriftEstimate estimate = estimateDrift(
            reference, alignmentProfile(histogram, lists[i], options.oversample, columns),
            options.maxDrift * options.oversample);
        drift.drift = estimate.drift / options.oversample;
        drift.correlation = estimate.correlation;
        drift.status = estimate.atLimit ? DriftStatus::Beyond
                       : estimate.correlation < options.minCorrelation ? DriftStatus::Poor
                                                                       : DriftStatus::Aligned;
    }
    return drifts;
}

} // namespace

EventSpectrumResult eventSpectrum(std::span<const EventList> lists, const Calibration& calibration,
                                  const EventSpectrumOptions& options) {
    EventSpectrumResult result;
    if (QString problem = optionProblem(lists, calibration, options); !problem.isEmpty()) {
        result.error = problem;
        return result;
    }
    const int k = options.oversample;
    const Histogram histogram(calibration, k);
    const SampleRange columns = options.columns.value_or(SampleRange{0, calibration.width - 1});
    Spectrum& spectrum = result.spectrum;
    spectrum.width = calibration.width;
    spectrum.height = calibration.height;
    spectrum.oversample = k;
    spectrum.frames = measureDrifts(lists, histogram, options, columns);

    std::vector<double> counts(histogram.bins(), 0.0), coverage(histogram.bins(), 0.0),
        squares(histogram.bins(), 0.0);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const FrameDrift& drift = spectrum.frames[i];
        const double moved = drift.status == DriftStatus::Aligned ? drift.drift : 0.0;
        result.outside += histogram.add(lists[i], moved, counts, &squares);
        histogram.addCoverage(moved, coverage);
        spectrum.poorFrames += drift.status == DriftStatus::Poor ? 1 : 0;
        spectrum.beyondFrames += drift.status == DriftStatus::Beyond ? 1 : 0;
    }
    const std::size_t first = std::size_t(columns.from) * std::size_t(k);
    const std::size_t end = std::size_t(columns.to + 1) * std::size_t(k);
    for (std::size_t b = first; b < end; ++b) {
        spectrum.column.push_back((double(b) + 0.5) / k - 0.5);
        spectrum.counts.push_back(counts[b]);
        spectrum.pixels.push_back(coverage[b]);
        spectrum.error.push_back(std::sqrt(squares[b]));
        spectrum.totalCounts += counts[b];
    }
    // As for frames: the highest bin is the main peak, its width measured
    // from the median, the level of a spectrum that is mostly background.
    const auto highest = std::max_element(spectrum.counts.begin(), spectrum.counts.end());
    const int peak = int(highest - spectrum.counts.begin());
    spectrum.peakColumn = spectrum.column[std::size_t(peak)];
    spectrum.fwhm = peakFwhm(spectrum.counts, peak, medianOf(spectrum.counts)) / k;
    return result;
}
