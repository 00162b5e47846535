#include "events/EventSpectrum.h"

#include "spectrum/Drift.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace rowshift {

namespace {

struct DetectorFrame {
    int width = 0;
    int height = 0;
};

DetectorFrame frameOf(const Calibration& calibration, const EventSpectrumOptions& options) {
    return {options.width > 0 ? options.width : calibration.width,
            options.height > 0 ? options.height : calibration.height};
}

QString optionProblem(std::span<const EventList> lists, const Calibration& calibration,
                      const EventSpectrumOptions& options) {
    const DetectorFrame frame = frameOf(calibration, options);
    if (lists.empty())
        return QStringLiteral("no event list was given.");
    if (options.width < 0 || options.height < 0)
        return QStringLiteral("the frame's width and height must be at least 1.");
    if (frame.width < 1 || frame.height < 1)
        return QStringLiteral("the calibration is for an empty frame.");
    // A field's shift is measured against the columns it was made on.
    if (calibration.variesAlongRows() && frame.width != calibration.width)
        return QStringLiteral("the frame is %1 columns wide, but the calibration, whose shift "
                              "varies along the rows, was made for frames %2 columns wide.")
            .arg(frame.width)
            .arg(calibration.width);
    if (options.oversample < 1 || options.oversample > MaxOversample)
        return QStringLiteral("the oversampling must be from 1 to %1.").arg(MaxOversample);
    if (options.reference < 0 || options.reference >= int(lists.size()))
        return QStringLiteral("the reference list %1 does not exist (0 to %2).")
            .arg(options.reference)
            .arg(lists.size() - 1);
    if (options.maxDrift < 0)
        return QStringLiteral("the largest drift must be 0 columns or more.");
    if (options.columns &&
        (options.columns->from < 0 || options.columns->from > options.columns->to ||
         options.columns->to >= frame.width))
        return QStringLiteral("the columns %1:%2 lie outside the frame's 0:%3.")
            .arg(options.columns->from)
            .arg(options.columns->to)
            .arg(frame.width - 1);
    const SampleRange columns = options.columns.value_or(SampleRange{0, frame.width - 1});
    if (options.alignColumns &&
        (options.alignColumns->from > options.alignColumns->to ||
         options.alignColumns->from < columns.from || options.alignColumns->to > columns.to))
        return QStringLiteral("the columns aligned on, %1:%2, lie outside the columns %3:%4.")
            .arg(options.alignColumns->from)
            .arg(options.alignColumns->to)
            .arg(columns.from)
            .arg(columns.to);
    return energyAxisProblem(options.dispersion, options.zero);
}

// Photons moved and binned at a time when nothing needs them again: their
// moved columns sit in a buffer that stays in the cache.
constexpr std::size_t ChunkPhotons = 4096;

// The summed bins of every list. Photons without a weight (the usual case)
// are counted in whole numbers in a table a quarter the size, which stays
// in the cache, and moved into counts (and squares, where 1 * 1 = 1) when
// the list is done.
struct Bins {
    explicit Bins(std::size_t size) : counts(size, 0.0), squares(size, 0.0), photons(size, 0) {}

    void flushPhotons() {
        for (std::size_t b = 0; b < photons.size(); ++b) {
            counts[b] += double(photons[b]);
            squares[b] += double(photons[b]);
        }
        std::fill(photons.begin(), photons.end(), 0u);
        unflushed = 0;
    }

    std::vector<double> counts;
    std::vector<double> squares; // of the weights: a bin's variance for counted photons (Poisson)
    std::vector<std::uint32_t> photons;
    std::size_t unflushed = 0; // photons counted since the last flush
};

// Every list's photons moved by their shift, as a place in bins of 1/K
// column: bin b covers columns b/K - 0.5 .. (b + 1)/K - 0.5.
class Histogram {
public:
    Histogram(const Calibration& calibration, DetectorFrame frame, int oversample)
        : m_calibration(calibration), m_frame(frame), m_k(oversample),
          m_bins(std::size_t(frame.width) * std::size_t(oversample)) {}

    std::size_t bins() const { return m_bins; }

    // The columns of `moved.size()` photons from `first`, each moved left by
    // the shift at its own height (for a field, also at the column it lands
    // on, where the frames' pixels land too); NaN for a photon above or below
    // the frame.
    void move(const EventList& events, std::size_t first, std::span<double> moved) const {
        const double height = m_frame.height;
        for (std::size_t i = 0; i < moved.size(); ++i) {
            const double y = events.y[first + i];
            moved[i] = y >= -0.5 && y < height - 0.5
                           ? m_calibration.straightenedColumn(events.x[first + i], y)
                           : std::numeric_limits<double>::quiet_NaN();
        }
    }

    // Bins the moved photons from `first` of the list, moved left by drift
    // columns as well; returns how many fell outside.
    std::size_t add(std::span<const double> moved, const EventList& events, std::size_t first,
                    double drift, Bins& bins) const {
        std::size_t outside = 0;
        const bool weighted = !events.weight.empty();
        for (std::size_t i = 0; i < moved.size(); ++i) {
            const double place = std::floor((moved[i] - drift + 0.5) * m_k);
            if (!(place >= 0 && place < double(m_bins))) { // NaN too
                ++outside;
                continue;
            }
            const std::size_t bin = std::size_t(place);
            if (weighted) {
                const double weight = events.weight[first + i];
                bins.counts[bin] += weight;
                bins.squares[bin] += weight * weight;
            } else {
                ++bins.photons[bin];
                if (++bins.unflushed == std::numeric_limits<std::uint32_t>::max())
                    bins.flushPhotons();
            }
        }
        return outside;
    }

    // Moves and bins a whole list a chunk at a time.
    std::size_t addList(const EventList& events, double drift, Bins& bins) const {
        std::array<double, ChunkPhotons> buffer;
        std::size_t outside = 0;
        for (std::size_t first = 0; first < events.size(); first += ChunkPhotons) {
            const std::span<double> moved(buffer.data(),
                                          std::min(ChunkPhotons, events.size() - first));
            move(events, first, moved);
            outside += add(moved, events, first, drift, bins);
        }
        bins.flushPhotons();
        return outside;
    }

    // The detector rows that reach each bin once moved: every row of the
    // frame covers columns -0.5 .. width - 0.5 before its shift, and bins
    // partly reached count their share.
    void addCoverage(double drift, std::vector<double>& coverage) const {
        const double k = m_k;
        std::vector<double> steps(m_bins + 1, 0.0);
        for (int y = 0; y < m_frame.height; ++y) {
            // Where the row's ends land, in bins.
            double from = 0, to = 0;
            if (m_calibration.variesAlongRows()) {
                from = (m_calibration.straightenedColumn(-0.5, y) + 0.5 - drift) * k;
                to = (m_calibration.straightenedColumn(m_frame.width - 0.5, y) + 0.5 - drift) * k;
            } else {
                const double move = m_calibration.shiftAt(y) + drift;
                from = (-move) * k;
                to = (m_frame.width - move) * k;
            }
            from = std::clamp(from, 0.0, double(m_bins));
            to = std::clamp(to, 0.0, double(m_bins));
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
    DetectorFrame m_frame;
    int m_k;
    std::size_t m_bins;
};

// Every photon of a list moved by its shift, kept when aligning: the same
// columns give the list's profile and, less its drift, its bins.
void moveList(const Histogram& histogram, const EventList& events, std::vector<double>& moved) {
    moved.resize(events.size());
    histogram.move(events, 0, moved);
}

// The bins over the aligned columns: the profile drifts are measured on.
// Bins of 1/K column rather than whole columns, as a line narrower than a
// pixel gives the parabola through the correlation's peak too few points.
std::vector<double> alignmentProfile(const Histogram& histogram, std::span<const double> moved,
                                     const EventList& events, int k, SampleRange columns) {
    Bins fine(histogram.bins());
    histogram.add(moved, events, 0, 0, fine);
    fine.flushPhotons();
    const auto first = fine.counts.begin() + std::ptrdiff_t(columns.from) * k;
    return std::vector<double>(first, first + std::ptrdiff_t(columns.size()) * k);
}

// Counts per photon in the histograms: a weighted photon adds its weight,
// and its square to the variance.
double photonGain(std::span<const EventList> lists) {
    double weights = 0, squares = 0;
    for (const EventList& list : lists)
        for (std::size_t i = 0; i < list.size(); ++i) {
            const double w = list.weightAt(i);
            weights += w;
            squares += w * w;
        }
    return weights > 0 && squares > 0 ? squares / weights : 1.0;
}

void measureDrift(std::span<const double> reference, std::span<const double> profile,
                  const EventSpectrumOptions& options, SampleRange columns, double gain,
                  FrameDrift& drift) {
    const int k = options.oversample;
    DriftOptions search;
    search.maxLag = options.maxDrift * k;
    search.gain = gain;
    if (options.alignColumns)
        search.region = SampleRange{(options.alignColumns->from - columns.from) * k,
                                    (options.alignColumns->to - columns.from + 1) * k - 1};
    const DriftEstimate estimate = estimateDrift(reference, profile, search);
    drift.drift = estimate.drift / k;
    drift.correlation = estimate.correlation;
    drift.status = driftStatus(estimate, options.minCorrelation);
    if (drift.status == DriftStatus::Ambiguous)
        for (double rival : estimate.rivals)
            drift.rivalDrifts.push_back(rival / k);
}

// Every list binned, each aligned against the reference list first when
// asked. Each photon's shift is worked out once: when aligning, the moved
// columns of the reference and of the list at hand are kept.
void binLists(std::span<const EventList> lists, const Histogram& histogram,
              const EventSpectrumOptions& options, SampleRange columns, Bins& bins,
              std::vector<double>& coverage, EventSpectrumResult& result) {
    Spectrum& spectrum = result.spectrum;
    spectrum.frames.assign(lists.size(), FrameDrift{});
    const std::size_t referenceIndex = std::size_t(options.reference);
    std::vector<double> referenceMoved, moved, reference;
    const double gain = photonGain(lists);
    if (options.align) {
        moveList(histogram, lists[referenceIndex], referenceMoved);
        reference = alignmentProfile(histogram, referenceMoved, lists[referenceIndex],
                                     options.oversample, columns);
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        FrameDrift& drift = spectrum.frames[i];
        drift.index = int(i);
        drift.status = DriftStatus::Unaligned;
        if (!options.align) {
            result.outside += histogram.addList(lists[i], 0, bins);
            histogram.addCoverage(0, coverage);
            continue;
        }
        if (i == referenceIndex) {
            drift.status = DriftStatus::Reference;
        } else {
            moveList(histogram, lists[i], moved);
            measureDrift(reference,
                         alignmentProfile(histogram, moved, lists[i], options.oversample, columns),
                         options, columns, gain, drift);
        }
        const double by = drift.status == DriftStatus::Aligned ? drift.drift : 0.0;
        result.outside +=
            histogram.add(i == referenceIndex ? referenceMoved : moved, lists[i], 0, by, bins);
        bins.flushPhotons();
        histogram.addCoverage(by, coverage);
        spectrum.poorFrames += drift.status == DriftStatus::Poor ? 1 : 0;
        spectrum.beyondFrames += drift.status == DriftStatus::Beyond ? 1 : 0;
        spectrum.ambiguousFrames += drift.status == DriftStatus::Ambiguous ? 1 : 0;
    }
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
    const DetectorFrame frame = frameOf(calibration, options);
    const Histogram histogram(calibration, frame, k);
    const SampleRange columns = options.columns.value_or(SampleRange{0, frame.width - 1});
    Spectrum& spectrum = result.spectrum;
    spectrum.width = frame.width;
    spectrum.height = frame.height;
    spectrum.oversample = k;

    Bins bins(histogram.bins());
    std::vector<double> coverage(histogram.bins(), 0.0);
    binLists(lists, histogram, options, columns, bins, coverage, result);
    const std::vector<double>& counts = bins.counts;
    const std::vector<double>& squares = bins.squares;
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
    setEnergyAxis(spectrum, options.dispersion, options.zero);
    return result;
}

EventSpectrumResult eventSpectrum(std::span<const EventList> lists,
                                  const EventSpectrumOptions& options) {
    Calibration straight;
    straight.width = options.width;
    straight.height = options.height;
    for (const EventList& list : lists) {
        const DetectorSize size = detectorSizeOf(list);
        straight.width = options.width > 0 ? options.width : std::max(straight.width, size.width);
        straight.height =
            options.height > 0 ? options.height : std::max(straight.height, size.height);
    }
    straight.deviation.coefficients = {0.0};
    straight.zeroOffset = 0;
    return eventSpectrum(lists, straight, options);
}

bool eventsSwapped(bool asked, const std::optional<Calibration>& calibration) {
    return asked || (calibration && calibration->transposed);
}

} // namespace rowshift
