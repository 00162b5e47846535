#include "spectrum/Spectrum.h"

#include "imageops/FrameTranspose.h"
#include "spectrum/Cosmics.h"
#include "spectrum/Drift.h"
#include "spectrum/EnergyAxis.h"
#include "spectrum/FieldRebinning.h"
#include "spectrum/LinearRowGroups.h"
#include "spectrum/Rebinning.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace rowshift {

namespace {

template <class T> bool rowHoldsOnlyNumbers(std::span<const T> row) {
    if constexpr (std::is_floating_point_v<T>)
        return std::all_of(row.begin(), row.end(), [](T v) { return std::isfinite(v); });
    else
        return true;
}

template <class T> bool holdsNumber(T value) {
    if constexpr (std::is_floating_point_v<T>)
        return std::isfinite(value);
    else
        return true;
}

QString sizeText(int width, int height) {
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

bool finiteAndPositive(double value) {
    return std::isfinite(value) && value > 0;
}

} // namespace

QString driftStatus(const DriftEstimate& estimate, double minCorrelation) {
    if (estimate.atLimit)
        return DriftStatus::Beyond;
    if (!estimate.shared || !(estimate.correlation >= minCorrelation))
        return DriftStatus::Poor;
    if (estimate.ambiguous())
        return DriftStatus::Ambiguous;
    return DriftStatus::Aligned;
}

SpectrumBuilder::SpectrumBuilder(const Calibration& calibration, SpectrumOptions options,
                                 const Frame* dark, int firstIndex)
    : m_options(options), m_height(calibration.height), m_firstIndex(firstIndex),
      m_sums(firstIndex) {
    checkOptions();
    if (m_problem.isEmpty() && calibration.height < 1)
        m_problem =
            QStringLiteral("the calibration is for frames %1 rows high.").arg(calibration.height);
    if (!m_problem.isEmpty())
        return;
    m_rowShifts = calibration.shiftsByPixelRow(calibration.height);
    if (calibration.variesAlongRows())
        m_field = calibration;
    m_transposed = calibration.transposed || m_options.transposed;
    takeMask();
    takeDark(dark);
}

SpectrumBuilder::SpectrumBuilder(SpectrumOptions options, const Frame* dark, int firstIndex)
    : m_options(options), m_transposed(options.transposed), m_calibrated(false),
      m_firstIndex(firstIndex), m_sums(firstIndex) {
    checkOptions();
    takeMask();
    if (!m_problem.isEmpty() || !dark)
        return;
    m_height = m_transposed ? dark->width() : dark->height();
    m_rowShifts.assign(std::size_t(std::max(0, m_height)), 0.0);
    takeDark(dark);
}

void SpectrumBuilder::checkOptions() {
    const SpectrumOptions& options = m_options;
    if (options.oversample < 1 || options.oversample > MaxOversample)
        m_problem = QStringLiteral("the oversampling must be from 1 to %1, not %2.")
                        .arg(MaxOversample)
                        .arg(options.oversample);
    else if (options.columns && options.columns->from > options.columns->to)
        m_problem = QStringLiteral("the columns %1:%2 are in the wrong order.")
                        .arg(options.columns->from)
                        .arg(options.columns->to);
    else if (options.columns && options.columns->from < 0)
        m_problem = QStringLiteral("the columns start at 0, not %1.").arg(options.columns->from);
    else if (options.alignColumns && options.alignColumns->from > options.alignColumns->to)
        m_problem = QStringLiteral("the columns aligned on, %1:%2, are in the wrong order.")
                        .arg(options.alignColumns->from)
                        .arg(options.alignColumns->to);
    else if (options.alignColumns && options.columns &&
             (options.alignColumns->from < options.columns->from ||
              options.alignColumns->to > options.columns->to))
        m_problem = QStringLiteral("the columns aligned on, %1:%2, lie outside the columns %3:%4.")
                        .arg(options.alignColumns->from)
                        .arg(options.alignColumns->to)
                        .arg(options.columns->from)
                        .arg(options.columns->to);
    else if (options.alignColumns && options.alignColumns->from < 0)
        m_problem = QStringLiteral("the columns aligned on start at 0, not %1.")
                        .arg(options.alignColumns->from);
    else if (!finiteAndPositive(options.gain))
        m_problem = QStringLiteral("the gain must be a number above 0, not %1.").arg(options.gain);
    else if (options.readNoise && !(std::isfinite(*options.readNoise) && *options.readNoise >= 0))
        m_problem = QStringLiteral("the read noise must be a number from 0, not %1.")
                        .arg(*options.readNoise);
    else
        m_problem = energyAxisProblem(options.dispersion, options.zero);
}

// The detector's mask, turned with the frames.
void SpectrumBuilder::takeMask() {
    if (!m_options.mask)
        return;
    m_values = m_options.mask->values;
    const PixelMask& pixels = m_options.mask->pixels;
    if (!pixels.isEmpty())
        m_mask = m_transposed ? transposedMask(pixels) : pixels;
}

void SpectrumBuilder::takeDark(const Frame* dark) {
    if (!dark)
        return;
    // The dark frame is turned with the frames it is subtracted from.
    Frame turnedDark;
    if (m_transposed) {
        turnedDark = transposedFrame(*dark);
        dark = &turnedDark;
    }
    if (dark->height() != m_height) {
        m_problem = QStringLiteral("the dark frame is %1 but the calibration was made for "
                                   "frames %2 rows high.")
                        .arg(sizeText(dark->width(), dark->height()))
                        .arg(m_height);
        return;
    }
    m_darkWidth = dark->width();
    m_dark.reserve(dark->sampleCount());
    visitSampleType(dark->type(), [&](auto zero) {
        using T = decltype(zero);
        for (T value : dark->samples<T>())
            m_dark.push_back(double(value));
    });
}

QString SpectrumBuilder::check(int width, int height) {
    m_darkFrameRefused = false;
    if (!m_problem.isEmpty())
        return m_problem;
    if (m_height != 0 && height != m_height) {
        if (m_calibrated)
            return QStringLiteral("the frame is %1 but the calibration was made for frames %2 "
                                  "rows high.")
                .arg(sizeText(width, height))
                .arg(m_height);
        return QStringLiteral("the frame is %1 but the frames before it are %2 rows high.")
            .arg(sizeText(width, height))
            .arg(m_height);
    }
    if (width < 1 || height < 1)
        return QStringLiteral("the frame has no pixels.");
    if (m_width != 0 && width != m_width)
        return QStringLiteral("the frame is %1 but the frames before it are %2.")
            .arg(sizeText(width, height), sizeText(m_width, m_height));
    // A field's shift is measured against the columns it was made on.
    if (m_field && width != m_field->width)
        return QStringLiteral("the frame is %1 but the calibration, whose shift varies along the "
                              "rows, was made for frames %2 columns wide.")
            .arg(sizeText(width, height))
            .arg(m_field->width);
    if (!m_dark.empty() && width != m_darkWidth) {
        m_darkFrameRefused = true;
        return QStringLiteral("the frame is %1 but the dark frame is %2.")
            .arg(sizeText(width, height), sizeText(m_darkWidth, m_height));
    }
    if (!m_mask.isEmpty() && (m_mask.width() != width || m_mask.height() != height))
        return maskSizeProblem(m_transposed ? transposedMask(m_mask) : m_mask,
                               m_transposed ? height : width, m_transposed ? width : height);
    if (m_options.columns && m_options.columns->to >= width)
        return QStringLiteral("the columns %1:%2 go beyond the frame, which has columns 0 to %3.")
            .arg(m_options.columns->from)
            .arg(m_options.columns->to)
            .arg(width - 1);
    if (m_options.alignColumns && m_options.alignColumns->to >= width)
        return QStringLiteral("the columns aligned on, %1:%2, go beyond the frame, which has "
                              "columns 0 to %3.")
            .arg(m_options.alignColumns->from)
            .arg(m_options.alignColumns->to)
            .arg(width - 1);
    return {};
}

// The grid is sized by the first frame; every later frame has its size.
void SpectrumBuilder::prepareFor(int width, int height) {
    if (m_width != 0)
        return;
    if (m_height == 0) {
        m_height = height;
        m_rowShifts.assign(std::size_t(m_height), 0.0);
    }
    m_width = width;
    const std::size_t bins = std::size_t(m_width) * std::size_t(m_options.oversample);
    m_counts.assign(bins, 0.0);
    m_coverage.assign(bins, 0.0);
    m_steps.assign(bins + 1, 0.0);
    m_variance.assign(bins, 0.0);
    m_darkVariance.assign(bins, 0.0);
    m_readCoverage.assign(bins, 0.0);
    m_readSteps.assign(bins + 1, 0.0);
    m_row.resize(std::size_t(m_width));
    m_rowVariance.resize(std::size_t(m_width));
    if (m_field) {
        m_grid.emplace(*m_field, m_width, m_options.oversample);
        m_alignmentGrid.emplace(*m_field, m_width, 1);
        m_edges.resize(bins + 1);
    }
    if (!m_options.columns)
        m_options.columns = SampleRange{0, m_width - 1};
}

// Whether pixel row y holds pixels that count for nothing: the mask's and
// those whose values the rules name. Their reasons go into m_rowReasons, and
// are counted into `counted` when given.
template <class T>
bool SpectrumBuilder::maskRow(std::span<const T> row, int y, MaskCounts* counted) {
    const bool fixed = !m_mask.isEmpty() && m_mask.rowHasMasked(y);
    const bool values = anyValueDefect(row, m_values);
    if (!fixed && !values)
        return false;
    m_rowReasons.assign(row.size(), 0);
    if (fixed)
        std::copy(m_mask.row(y).begin(), m_mask.row(y).end(), m_rowReasons.begin());
    for (std::size_t x = 0; x < row.size(); ++x) {
        if (values && m_rowReasons[x] == 0)
            m_rowReasons[x] = std::uint8_t(valueDefect(row[x], m_values));
        if (counted && m_rowReasons[x] != 0)
            ++counted->byReason[m_rowReasons[x]];
    }
    return true;
}

// Calls visitor(row, y) for every pixel row the band stands for, with the
// dark frame subtracted when there is one and the pixels that count for
// nothing made NaN (the row is then double); the masked pixels are counted
// into `counted` when given.
//
// A row the mask leaves whole is first offered to `unlooked`, which may take
// it before its values are looked at (and look at them itself); a row it
// does not take is masked and visited as any other.
template <class Visitor, class Unlooked>
void SpectrumBuilder::forEachRow(const RowBand& band, Visitor&& visitor, MaskCounts* counted,
                                 Unlooked&& unlooked) {
    visitSampleType(band.rows.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int y = band.from; y < band.to; ++y) {
            const std::span<const T> row = band.rows.row<T>(y - band.firstRow);
            const bool fixed = !m_mask.isEmpty() && m_mask.rowHasMasked(y);
            if (!fixed && m_dark.empty() && unlooked(row, y))
                continue;
            const bool masked = maskRow(row, y, counted);
            if (m_dark.empty() && !masked) {
                visitor(row, y);
                continue;
            }
            if (m_dark.empty()) {
                for (std::size_t x = 0; x < row.size(); ++x)
                    m_row[x] = double(row[x]);
            } else {
                const double* dark = m_dark.data() + std::size_t(y) * std::size_t(m_width);
                for (std::size_t x = 0; x < row.size(); ++x)
                    m_row[x] = double(row[x]) - dark[x];
            }
            if (masked)
                for (std::size_t x = 0; x < row.size(); ++x)
                    if (m_rowReasons[x] != 0)
                        m_row[x] = std::numeric_limits<double>::quiet_NaN();
            visitor(std::span<const double>(m_row), y);
        }
    });
}

// The frame as doubles, dark subtracted, masked pixels NaN, into
// m_frameSamples.
void SpectrumBuilder::frameAsDoubles(FrameRef frame, MaskCounts* counted) {
    m_frameSamples.resize(frame.sampleCount());
    forEachRow(
        frame,
        [&](auto row, int y) {
            std::copy(row.begin(), row.end(),
                      m_frameSamples.begin() + std::ptrdiff_t(y) * std::ptrdiff_t(m_width));
        },
        counted);
}

namespace {

// What the pixels that count for nothing take from a profile: the share of
// every bin the rows' good pixels covered, against the share all of them
// would have. A masked pixel must not make a dip that alignment then lines
// up (a masked column lies in the same place in every frame): each bin is
// scaled up to all its pixels, and a bin no good pixel reached takes the
// line between its neighbours.
class ProfileCoverage {
public:
    explicit ProfileCoverage(int width)
        : m_good(std::size_t(width), 0.0), m_goodSteps(std::size_t(width) + 1, 0.0),
          m_all(std::size_t(width), 0.0), m_allSteps(std::size_t(width) + 1, 0.0) {}

    template <class T> void add(std::span<const T> row, BinPlacement placement) {
        const int width = int(row.size());
        depositSpanCoverage(width, placement, 1, m_all, m_allSteps);
        if (rowHoldsOnlyNumbers(row)) {
            depositSpanCoverage(width, placement, 1, m_good, m_goodSteps);
        } else {
            depositRowCoverage(row, placement, 1, std::span<double>(m_good));
            m_lost = true;
        }
    }

    void restore(std::vector<double>& profile) {
        if (!m_lost)
            return;
        coverageFromSteps(m_goodSteps, m_good);
        coverageFromSteps(m_allSteps, m_all);
        std::vector<std::size_t> known;
        for (std::size_t b = 0; b < profile.size(); ++b) {
            if (m_good[b] > 0 || m_all[b] <= 0)
                known.push_back(b);
            if (m_good[b] > 0 && m_good[b] < m_all[b])
                profile[b] *= m_all[b] / m_good[b];
        }
        if (known.empty())
            return;
        std::size_t k = 0;
        for (std::size_t b = 0; b < profile.size(); ++b) {
            while (k + 1 < known.size() && known[k + 1] <= b)
                ++k;
            if (known[k] == b)
                continue;
            const std::size_t left = known[k] < b ? known[k] : b;
            const std::size_t right = k + 1 < known.size() ? known[k + 1] : left;
            if (known[k] > b) // before the first known bin
                profile[b] = profile[known[k]];
            else if (right == left)
                profile[b] = profile[left];
            else
                profile[b] = profile[left] + (profile[right] - profile[left]) * double(b - left) /
                                                 double(right - left);
        }
    }

private:
    std::vector<double> m_good, m_goodSteps, m_all, m_allSteps;
    bool m_lost = false;
};

} // namespace

// The frame straightened and summed down the columns at one bin per column,
// with exact (linear) shifts whatever the spectrum's shift, over the
// aligned columns; bins that lost masked pixels scaled to all their pixels.
std::vector<double> SpectrumBuilder::alignmentProfile(FrameRef frame) {
    std::vector<double> profile(std::size_t(m_width), 0.0);
    if (m_alignmentGrid) {
        forEachRow(frame, [&](auto row, int y) { addToAlignmentProfile(row, y, profile); });
    } else {
        ProfileCoverage coverage(m_width);
        forEachRow(frame, [&](auto row, int y) {
            const BinPlacement placement =
                binPlacement(m_rowShifts[std::size_t(y)], 1, ShiftKind::Linear);
            depositRow(row, placement, 1, std::span<double>(profile));
            coverage.add(row, placement);
        });
        coverage.restore(profile);
    }
    const SampleRange range = *m_options.columns;
    return {profile.begin() + range.from, profile.begin() + range.to + 1};
}

// The same of a frame as doubles, row after row (cleaned of hits).
std::vector<double> SpectrumBuilder::alignmentProfile(std::span<const double> samples) {
    std::vector<double> profile(std::size_t(m_width), 0.0);
    if (m_alignmentGrid) {
        for (int y = 0; y < m_height; ++y)
            addToAlignmentProfile(
                samples.subspan(std::size_t(y) * std::size_t(m_width), std::size_t(m_width)), y,
                profile);
    } else {
        ProfileCoverage coverage(m_width);
        for (int y = 0; y < m_height; ++y) {
            const auto row =
                samples.subspan(std::size_t(y) * std::size_t(m_width), std::size_t(m_width));
            const BinPlacement placement =
                binPlacement(m_rowShifts[std::size_t(y)], 1, ShiftKind::Linear);
            depositRow(row, placement, 1, std::span<double>(profile));
            coverage.add(row, placement);
        }
        coverage.restore(profile);
    }
    const SampleRange range = *m_options.columns;
    return {profile.begin() + range.from, profile.begin() + range.to + 1};
}

template <class T>
void SpectrumBuilder::addToAlignmentProfile(std::span<const T> row, int y,
                                            std::vector<double>& profile) {
    if (m_alignmentGrid) {
        m_alignmentEdges.resize(row.size() + 1);
        m_alignmentGrid->edgeShifts(y, m_alignmentEdges);
        depositRemappedRow(row, std::span<const double>(m_alignmentEdges), 1, ShiftKind::Linear,
                           {std::span<double>(profile), {}, {}, {}});
        return;
    }
    depositRow(row, binPlacement(m_rowShifts[std::size_t(y)], 1, ShiftKind::Linear), 1,
               std::span<double>(profile));
}

FrameDrift SpectrumBuilder::measureDrift(FrameRef frame, int index) {
    if (!m_options.align)
        return {index, 0.0, 1.0, DriftStatus::Unaligned};
    return measureDrift(alignmentProfile(frame), index);
}

FrameDrift SpectrumBuilder::measureDrift(const std::vector<double>& profile, int index) {
    FrameDrift result;
    result.index = index;
    if (!m_options.align) {
        result.status = DriftStatus::Unaligned;
        return result;
    }
    if (m_reference.empty())
        m_reference = profile;
    if (result.index == m_options.reference) {
        result.status = DriftStatus::Reference;
        return result; // the frame the reference starts from
    }
    DriftOptions search;
    search.maxLag = m_options.maxDrift;
    search.gain = m_options.gain;
    if (m_options.alignColumns) {
        // Profiles start at the first of the columns (measured ones too,
        // which may reach a builder that saw no frame).
        const int first = m_options.columns ? m_options.columns->from : 0;
        search.region =
            SampleRange{m_options.alignColumns->from - first, m_options.alignColumns->to - first};
    }
    const DriftEstimate estimate = estimateDrift(m_reference, profile, search);
    result.drift = estimate.drift;
    result.correlation = estimate.correlation;
    result.status = driftStatus(estimate, m_options.minCorrelation);
    if (result.status == DriftStatus::Ambiguous)
        result.rivalDrifts = estimate.rivals;
    takeIntoReference(profile, result);
    return result;
}

// Later frames are aligned to the sum of the frames aligned so far: sparse
// frames (a few thousand photons) correlate poorly one with another, but
// well with a sum that holds more of the line each time.
void SpectrumBuilder::takeIntoReference(const std::vector<double>& profile,
                                        const FrameDrift& drift) {
    if (drift.status == DriftStatus::Aligned)
        addAligned(profile, drift.drift, m_reference);
}

NoiseModel SpectrumBuilder::noiseModel() const {
    return {m_options.gain, m_options.readNoise.value_or(0)};
}

bool SpectrumBuilder::fastVariance(SampleType type) const {
    // Unsigned counts moved by whole bins without a dark frame: each pixel
    // puts 1 / K of its counts into each of K bins, so a bin's Poisson
    // variance is gain / K times its counts, and its read noise that of
    // the pixels covering it, each 1 / K^2.
    const bool unsignedType =
        type == SampleType::UInt8 || type == SampleType::UInt16 || type == SampleType::UInt32;
    return unsignedType && m_dark.empty() && m_options.shift.kind == ShiftKind::Whole &&
           !m_options.cosmics && !m_field;
}

// A row of a field calibration: its shift changes along it. Every pixel's
// variance goes onto the bins with it (no fast path).
template <class T>
void SpectrumBuilder::depositFieldRow(std::span<const T> row, int y, double drift) {
    m_grid->edgeShifts(y, m_edges);
    for (double& edge : m_edges)
        edge += drift;
    const int k = m_options.oversample;
    const NoiseModel noise = noiseModel();
    for (std::size_t x = 0; x < row.size(); ++x)
        m_rowVariance[x] = holdsNumber(row[x]) ? pixelVariance(double(row[x]), noise)
                                               : std::numeric_limits<double>::quiet_NaN();
    const std::span<const double> edges(m_edges);
    depositRemappedRow(row, edges, k, m_options.shift.kind,
                       {m_counts, m_coverage, m_rowVariance, m_variance});
    const double readNoise = m_options.readNoise.value_or(0);
    if (m_dark.empty() || readNoise == 0)
        return;
    // The dark frame's read noise, as depositFrameRow puts it.
    for (std::size_t x = 0; x < row.size(); ++x)
        m_rowVariance[x] =
            holdsNumber(row[x]) ? readNoise * readNoise : std::numeric_limits<double>::quiet_NaN();
    depositRemappedRow(row, edges, k, m_options.shift.kind,
                       {{}, {}, m_rowVariance, m_darkVariance});
}

template <class T>
void SpectrumBuilder::depositFrameRow(std::span<const T> row, int y, double drift, bool groupRows,
                                      bool fastVariance) {
    if (m_grid) {
        depositFieldRow(row, y, drift);
        return;
    }
    const int k = m_options.oversample;
    const BinPlacement placement =
        binPlacement(m_rowShifts[std::size_t(y)] + drift, k, m_options.shift.kind);
    const bool whole = m_options.shift.kind == ShiftKind::Whole;
    if constexpr (std::is_unsigned_v<T>) {
        if (groupRows && !whole) {
            // Rows pair up by their place in the frame: (0, 1), (2, 3) ...
            const bool firstOfPair = y % 2 == 0 && y + 1 < m_height;
            m_linearGroups.add(row, placement, firstOfPair, k);
            depositSpanCoverage(m_width, placement, k, m_coverage, m_steps);
            return;
        }
    }
    if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2) {
        if (groupRows && whole)
            m_groups.add(row, placement.whole, k, m_counts);
        else
            depositRow(row, placement, k, std::span<double>(m_counts));
    } else {
        depositRow(row, placement, k, std::span<double>(m_counts));
    }
    depositCoverageAndVariance(row, placement, fastVariance);
}

template <class T>
bool SpectrumBuilder::depositCleanRow(std::span<const T> row, int y, double drift,
                                      bool fastVariance, std::uint32_t top) {
    const int k = m_options.oversample;
    const BinPlacement placement =
        binPlacement(m_rowShifts[std::size_t(y)] + drift, k, ShiftKind::Whole);
    if (!m_groups.addBelow(row, placement.whole, k, m_counts, top))
        return false;
    depositCoverageAndVariance(row, placement, fastVariance);
    return true;
}

// What a row placed on the bins adds to their coverage and variance, once
// its counts are on them.
template <class T>
void SpectrumBuilder::depositCoverageAndVariance(std::span<const T> row,
                                                 const BinPlacement& placement, bool fastVariance) {
    const int k = m_options.oversample;
    const bool numbersOnly = rowHoldsOnlyNumbers(row);
    if (numbersOnly)
        depositSpanCoverage(m_width, placement, k, m_coverage, m_steps);
    else
        depositRowCoverage(row, placement, k, std::span<double>(m_coverage));
    const double readNoise = m_options.readNoise.value_or(0);
    if (fastVariance) {
        if (readNoise > 0 && numbersOnly)
            depositSpanCoverage(m_width, placement, k, m_readCoverage, m_readSteps);
        else if (readNoise > 0)
            depositRowCoverage(row, placement, k, std::span<double>(m_readCoverage));
        return;
    }
    const NoiseModel noise = noiseModel();
    for (std::size_t x = 0; x < row.size(); ++x)
        m_rowVariance[x] = holdsNumber(row[x]) ? pixelVariance(double(row[x]), noise)
                                               : std::numeric_limits<double>::quiet_NaN();
    depositRowVariance(m_rowVariance, placement, k, m_variance);
    if (m_dark.empty() || readNoise == 0)
        return;
    // The dark frame's read noise is one and the same in every frame: it
    // is summed here per frame and scaled by the number of frames at the
    // end (exact when the frames are placed alike, an upper bound when
    // alignment moves them apart).
    for (std::size_t x = 0; x < row.size(); ++x)
        m_rowVariance[x] =
            holdsNumber(row[x]) ? readNoise * readNoise : std::numeric_limits<double>::quiet_NaN();
    depositRowVariance(m_rowVariance, placement, k, m_darkVariance);
}

// The background and noise the look for hits judges every frame by: the
// first frame's, once for the series.
void SpectrumBuilder::takeHitLookLevels(FrameRef frame) {
    if (m_noiseKnown)
        return;
    m_noiseKnown = true;
    // The levels come from one row in HitLookRowStep and the row after
    // each. Counts of 8 and 16 bits are counted in histograms; other
    // samples are copied, those rows alone, as doubles, every other one a
    // sampled row.
    static_assert(HitLookRowStep >= 2);
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2) {
            const BackgroundAndNoise levels =
                sampledBackgroundAndNoise(frame.samples<T>(), m_width, m_height, HitLookRowStep);
            m_background = levels.background;
            m_frameNoise = levels.noise;
        } else {
            std::vector<double> pairs;
            int rows = 0;
            for (int y = 0; y < m_height; y += HitLookRowStep)
                for (int r = y; r < std::min(y + 2, m_height); ++r, ++rows)
                    for (T value : frame.row<T>(r))
                        pairs.push_back(double(value));
            const FrameSamples samples{pairs, m_width, rows};
            m_background = backgroundLevel(samples, 2);
            m_frameNoise = estimatedReadNoise(samples, 2);
        }
    });
}

void SpectrumBuilder::accumulate(FrameRef frame, FrameDrift& drift) {
    if (m_options.cosmics) {
        accumulateCleaned(frame, drift);
        return;
    }
    // Frames with a dark frame are not looked at for hits: hot pixels that
    // the dark removes would look like hits in every frame.
    if (m_dark.empty())
        takeHitLookLevels(frame);
    drift.suspectedCosmics = 0;
    sumRows(RowBand::wholeFrame(frame), drift);
    finishFrameSums(frame.type());
}

// The rows of a band onto the frame's sums.
void SpectrumBuilder::sumRows(const RowBand& band, FrameDrift& drift) {
    const double shift = drift.status == DriftStatus::Aligned ? drift.drift : 0.0;
    // Rows of unsigned counts are summed in groups that land alike: those
    // without a dark frame, whose counts are what was read.
    const bool groupRows = m_dark.empty();
    const bool fast = fastVariance(band.rows.type());
    // Without cosmics, one row in HitLookRowStep is looked at for pixels
    // that look like hits, judged against the first frame's background
    // and noise, as the rows go by (they are in the cache then).
    const bool look = m_dark.empty();
    const NoiseModel lookNoise{m_options.gain, m_options.readNoise.value_or(m_frameNoise)};
    const auto lookForHits = [&](int y) {
        if (look && y >= 1 && (y - 1) % HitLookRowStep == 0)
            visitSampleType(band.rows.type(), [&](auto zero) {
                using T = decltype(zero);
                drift.suspectedCosmics +=
                    countCosmicsInRow(band.rows.samples<T>(), m_width, band.rows.height(),
                                      y - band.firstRow, m_background, lookNoise);
            });
    };
    // Rows of 8- and 16-bit counts moved by whole bins are looked at for
    // saturated and wrapped values in the pass that adds them: most rows
    // have none, and a row read once stays in the cache for the next.
    const bool wholeGroups = groupRows && !m_grid && m_options.shift.kind == ShiftKind::Whole &&
                             m_values.topFrom.has_value();
    const std::uint32_t top =
        wholeGroups ? std::uint32_t(std::clamp(std::ceil(*m_values.topFrom), 0.0, 4294967295.0))
                    : 0;
    forEachRow(
        band,
        [&](auto row, int y) {
            depositFrameRow(row, y, shift, groupRows, fast);
            lookForHits(y);
        },
        &drift.masked,
        [&](auto row, int y) {
            using T = typename decltype(row)::value_type;
            if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2) {
                if (!wholeGroups || !depositCleanRow(row, y, shift, fast, top))
                    return false;
                lookForHits(y);
                return true;
            } else {
                return false;
            }
        });
    // The band's rows are let go after this (bands of an even number of
    // rows never end inside a pair).
    m_linearGroups.addHeld();
}

// The row groups onto the frame's bins, and the frame's bins onto the tree.
void SpectrumBuilder::finishFrameSums(SampleType type) {
    m_groups.depositInto(m_options.oversample, m_counts);
    m_linearGroups.depositInto(m_options.oversample, noiseModel(), m_counts, m_variance);
    if (fastVariance(type)) {
        const double perCount = m_options.gain / m_options.oversample;
        for (std::size_t b = 0; b < m_counts.size(); ++b)
            m_variance[b] += perCount * m_counts[b];
    }
    pushFrameSums();
}

bool SpectrumBuilder::takesRowBands() const {
    const bool levelsKnown = m_noiseKnown || !m_dark.empty();
    return m_problem.isEmpty() && !m_options.align && !m_options.cosmics && !m_transposed &&
           levelsKnown;
}

QString SpectrumBuilder::addRowBand(const RowBand& band) {
    if (band.from == 0) {
        if (!takesRowBands())
            return QStringLiteral("frames of this spectrum are not taken a band at a time.");
        if (QString problem = check(band.rows.width(), band.frameHeight); !problem.isEmpty())
            return problem;
        prepareFor(band.rows.width(), band.frameHeight);
        m_bandFrame = {nextIndex(), 0.0, 1.0, DriftStatus::Unaligned};
    }
    sumRows(band, m_bandFrame);
    if (band.to == band.frameHeight) {
        finishFrameSums(band.rows.type());
        m_frames.push_back(m_bandFrame);
    }
    return {};
}

// The frame's own sums over the columns go onto the tree; the next frame
// starts from zero. Summing each frame apart and the frames along the tree
// makes the spectrum the same bits however the series is split into runs.
void SpectrumBuilder::pushFrameSums() {
    coverageFromSteps(m_steps, m_coverage);
    coverageFromSteps(m_readSteps, m_readCoverage);
    const int k = m_options.oversample;
    const auto first = std::ptrdiff_t(m_options.columns->from) * k;
    const auto end = std::ptrdiff_t(m_options.columns->to + 1) * k;
    BinSums sums;
    std::vector<double>* perFrame[BinSums::FieldCount] = {&m_counts, &m_coverage, &m_variance,
                                                          &m_readCoverage, &m_darkVariance};
    for (int i = 0; i < BinSums::FieldCount; ++i) {
        std::vector<double>& bins = *perFrame[i];
        sums.field(i).assign(bins.begin() + first, bins.begin() + end);
        std::fill(bins.begin(), bins.end(), 0.0);
    }
    m_sums.add(std::move(sums));
}

// The others' mean at every pixel of the frame `drift` describes: the
// series' sum at the pixel it was moved onto, less the frame's own sample.
void SpectrumBuilder::fillOthersMean(const FrameDrift& drift) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const long long whole =
        drift.status == DriftStatus::Aligned ? (long long)std::floor(drift.drift + 0.5) : 0;
    m_othersMean.assign(m_frameSamples.size(), nan);
    for (int y = 0; y < m_height; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(m_width);
        for (int x = 0; x < m_width; ++x) {
            const long long moved = x - whole;
            if (moved < 0 || moved >= m_width)
                continue;
            const double own = m_frameSamples[row + std::size_t(x)];
            double sum = m_pixelSum[row + std::size_t(moved)];
            double frames = m_pixelFrames[row + std::size_t(moved)];
            if (std::isfinite(own)) {
                sum -= own;
                frames -= 1;
            }
            if (frames >= 1)
                m_othersMean[row + std::size_t(x)] = sum / frames;
        }
    }
}

NoiseModel SpectrumBuilder::cosmicsNoise() {
    const FrameSamples samples{m_frameSamples, m_width, m_height};
    return {m_options.gain, m_options.readNoise.value_or(estimatedReadNoise(samples, 4))};
}

// With cosmics and no survey: the frame is cleaned by itself first, so that
// its hits (a few can outweigh a line) do not steer the alignment.
FrameDrift SpectrumBuilder::cleanAndMeasure(FrameRef frame, int index) {
    MaskCounts masked;
    frameAsDoubles(frame, &masked);
    const int replaced =
        replaceCosmicsInFrame({m_frameSamples, m_width, m_height}, cosmicsNoise(), m_rowShifts);
    FrameDrift drift = m_options.align ? measureDrift(alignmentProfile(m_frameSamples), index)
                                       : FrameDrift{index, 0.0, 1.0, DriftStatus::Unaligned};
    drift.cosmics = replaced;
    drift.masked = masked;
    return drift;
}

void SpectrumBuilder::accumulateCleaned(FrameRef frame, FrameDrift& drift) {
    if (m_surveyed.size() >= 3) {
        frameAsDoubles(frame, &drift.masked);
        fillOthersMean(drift);
        drift.cosmics =
            replaceCosmicsAgainstOthers({m_frameSamples, m_width, m_height}, m_othersMean,
                                        int(m_surveyed.size()) - 1, cosmicsNoise(), m_rowShifts);
    }
    // Otherwise cleanAndMeasure() left the cleaned frame in m_frameSamples.
    const double shift = drift.status == DriftStatus::Aligned ? drift.drift : 0.0;
    for (int y = 0; y < m_height; ++y)
        depositFrameRow(std::span<const double>(m_frameSamples)
                            .subspan(std::size_t(y) * std::size_t(m_width), std::size_t(m_width)),
                        y, shift, false, false);
    pushFrameSums();
}

QString SpectrumBuilder::setReference(FrameRef input) {
    const Frame turned = m_transposed ? transposedFrame(input) : Frame();
    const FrameRef frame = m_transposed ? FrameRef(turned) : input;
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    prepareFor(frame.width(), frame.height());
    m_reference = alignmentProfile(frame);
    m_referencePreset = true;
    return {};
}

QString SpectrumBuilder::survey(FrameRef input) {
    const Frame turned = m_transposed ? transposedFrame(input) : Frame();
    const FrameRef frame = m_transposed ? FrameRef(turned) : input;
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    const int index = m_firstIndex + framesSurveyed();
    if (m_options.align && m_reference.empty() && m_options.reference != index)
        return QStringLiteral("the reference frame %1 was not given before the first frame.")
            .arg(m_options.reference);
    prepareFor(frame.width(), frame.height());
    frameAsDoubles(frame);
    FrameDrift drift{index, 0.0, 1.0, DriftStatus::Unaligned};
    if (m_options.align) {
        // Measured on a copy cleaned by itself: hits would steer it.
        m_cleaned = m_frameSamples;
        replaceCosmicsInFrame({m_cleaned, m_width, m_height}, cosmicsNoise(), m_rowShifts);
        drift = measureDrift(alignmentProfile(m_cleaned), index);
    }
    if (m_pixelSum.empty()) {
        m_pixelSum.assign(m_frameSamples.size(), 0.0);
        m_pixelFrames.assign(m_frameSamples.size(), 0);
    }
    const long long whole =
        drift.status == DriftStatus::Aligned ? (long long)std::floor(drift.drift + 0.5) : 0;
    for (int y = 0; y < m_height; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(m_width);
        for (int x = 0; x < m_width; ++x) {
            const long long moved = x - whole;
            const double value = m_frameSamples[row + std::size_t(x)];
            if (moved < 0 || moved >= m_width || !std::isfinite(value))
                continue;
            m_pixelSum[row + std::size_t(moved)] += value;
            m_pixelFrames[row + std::size_t(moved)] += 1;
        }
    }
    m_surveyed.push_back(std::move(drift));
    return {};
}

QString SpectrumBuilder::add(FrameRef input) {
    const Frame turned = m_transposed ? transposedFrame(input) : Frame();
    const FrameRef frame = m_transposed ? FrameRef(turned) : input;
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    const bool surveyed = framesAdded() < framesSurveyed();
    if (!surveyed && m_options.align && m_reference.empty() && m_options.reference != nextIndex())
        return QStringLiteral("the reference frame %1 was not given before the first frame.")
            .arg(m_options.reference);
    prepareFor(frame.width(), frame.height());
    FrameDrift drift = surveyed            ? m_surveyed[std::size_t(framesAdded())]
                       : m_options.cosmics ? cleanAndMeasure(frame, nextIndex())
                                           : measureDrift(frame, nextIndex());
    accumulate(frame, drift);
    m_frames.push_back(std::move(drift));
    return {};
}

QString SpectrumBuilder::addWithDrift(FrameRef input, double drift) {
    const Frame turned = m_transposed ? transposedFrame(input) : Frame();
    const FrameRef frame = m_transposed ? FrameRef(turned) : input;
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    prepareFor(frame.width(), frame.height());
    FrameDrift known{nextIndex(), drift, 1.0, DriftStatus::Aligned};
    if (m_options.cosmics && m_surveyed.size() < 3) {
        const FrameDrift cleaned = cleanAndMeasure(frame, nextIndex());
        known.cosmics = cleaned.cosmics;
        known.masked = cleaned.masked;
    }
    accumulate(frame, known);
    m_frames.push_back(std::move(known));
    return {};
}

QString SpectrumBuilder::alignmentProfileOf(FrameRef input, std::vector<double>& profile) {
    const Frame turned = m_transposed ? transposedFrame(input) : Frame();
    const FrameRef frame = m_transposed ? FrameRef(turned) : input;
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    prepareFor(frame.width(), frame.height());
    profile = alignmentProfile(frame);
    return {};
}

FrameDrift SpectrumBuilder::measureProfile(const std::vector<double>& profile, int index) {
    return measureDrift(profile, index);
}

void SpectrumBuilder::setReferenceProfile(std::vector<double> profile) {
    m_reference = std::move(profile);
    m_referencePreset = true;
}

QString SpectrumBuilder::addMeasured(FrameRef input, FrameDrift drift) {
    const Frame turned = m_transposed ? transposedFrame(input) : Frame();
    const FrameRef frame = m_transposed ? FrameRef(turned) : input;
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    if (m_options.cosmics)
        return QStringLiteral("frames with measured drifts are added without cosmics.");
    prepareFor(frame.width(), frame.height());
    drift.index = nextIndex();
    drift.cosmics = 0;
    drift.suspectedCosmics = 0;
    accumulate(frame, drift);
    m_frames.push_back(std::move(drift));
    return {};
}

std::optional<HitLookLevels> SpectrumBuilder::hitLookLevels() const {
    if (!m_noiseKnown)
        return std::nullopt;
    return HitLookLevels{m_background, m_frameNoise};
}

void SpectrumBuilder::setHitLookLevels(HitLookLevels levels) {
    m_background = levels.background;
    m_frameNoise = levels.noise;
    m_noiseKnown = true;
}

SpectrumPartial SpectrumBuilder::partial() const {
    SpectrumPartial result{m_options, m_width, m_height, m_frames, m_sums};
    if (m_width == 0)
        result.sums = FrameSums(m_firstIndex);
    return result;
}

namespace {

bool sameColumns(const std::optional<SampleRange>& a, const std::optional<SampleRange>& b) {
    return a.has_value() == b.has_value() && (!a || (a->from == b->from && a->to == b->to));
}

// Runs are put together only when their sums mean the same: every option
// that changes a bin or the finish must agree.
bool sameSums(const SpectrumOptions& a, const SpectrumOptions& b) {
    return a.shift.kind == b.shift.kind && a.oversample == b.oversample && a.align == b.align &&
           a.reference == b.reference && sameColumns(a.columns, b.columns) &&
           sameColumns(a.alignColumns, b.alignColumns) && a.minCorrelation == b.minCorrelation &&
           a.maxDrift == b.maxDrift && a.cosmics == b.cosmics && a.gain == b.gain &&
           a.readNoise == b.readNoise && a.dispersion == b.dispersion && a.zero == b.zero &&
           a.transposed == b.transposed;
}

} // namespace

QString appendPartial(SpectrumPartial& earlier, SpectrumPartial later) {
    if (later.frames.empty())
        return {};
    if (earlier.frames.empty()) {
        if (later.sums.first() != earlier.sums.first())
            return QStringLiteral("the frames from %1 cannot follow an empty run from frame %2.")
                .arg(later.sums.first())
                .arg(earlier.sums.first());
        earlier = std::move(later);
        return {};
    }
    if (!sameSums(earlier.options, later.options))
        return QStringLiteral("the frames were summed with other options.");
    if (earlier.width != later.width || earlier.height != later.height)
        return QStringLiteral("the frames are %1 but the frames before them are %2.")
            .arg(sizeText(later.width, later.height), sizeText(earlier.width, earlier.height));
    if (QString problem = earlier.sums.append(std::move(later.sums)); !problem.isEmpty())
        return problem;
    earlier.frames.insert(earlier.frames.end(), std::make_move_iterator(later.frames.begin()),
                          std::make_move_iterator(later.frames.end()));
    return {};
}

Spectrum finishSpectrum(const SpectrumPartial& partial) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const SpectrumOptions& options = partial.options;
    Spectrum spectrum;
    spectrum.width = partial.width;
    spectrum.height = partial.height;
    spectrum.oversample = options.oversample;
    spectrum.frames = partial.frames;
    spectrum.dispersion = options.dispersion;
    for (const FrameDrift& frame : partial.frames) {
        spectrum.poorFrames += frame.status == DriftStatus::Poor ? 1 : 0;
        spectrum.beyondFrames += frame.status == DriftStatus::Beyond ? 1 : 0;
        spectrum.ambiguousFrames += frame.status == DriftStatus::Ambiguous ? 1 : 0;
        spectrum.cosmics += frame.cosmics;
        spectrum.masked += frame.masked;
    }
    if (partial.width == 0 || partial.sums.empty()) {
        spectrum.peakColumn = spectrum.fwhm = spectrum.zeroColumn = nan;
        return spectrum;
    }
    BinSums total = partial.sums.total();
    const int k = options.oversample;
    const double readNoise = options.readNoise.value_or(0);
    const double readPerPixel = readNoise * readNoise / (double(k) * double(k));
    const double frames = double(partial.frames.size());
    const std::size_t first = std::size_t(options.columns->from) * std::size_t(k);
    for (std::size_t b = 0; b < total.counts.size(); ++b) {
        spectrum.column.push_back((double(first + b) + 0.5) / k - 0.5);
        spectrum.error.push_back(
            std::sqrt(std::max(0.0, total.variance[b] + readPerPixel * total.readCoverage[b] +
                                        frames * total.darkVariance[b])));
        spectrum.totalCounts += total.counts[b];
    }
    spectrum.counts = std::move(total.counts);
    spectrum.pixels = std::move(total.pixels);
    // The main peak is the highest bin; its width is measured from the
    // median, the level of a spectrum that is mostly background.
    const auto highest = std::max_element(spectrum.counts.begin(), spectrum.counts.end());
    const int peak = int(highest - spectrum.counts.begin());
    spectrum.peakColumn = spectrum.column[std::size_t(peak)];
    spectrum.fwhm = peakFwhm(spectrum.counts, peak, medianOf(spectrum.counts)) / k;
    setEnergyAxis(spectrum, options.dispersion, options.zero);
    return spectrum;
}

QString energyAxisProblem(std::optional<double> dispersion, std::optional<double> zero) {
    if (dispersion && !(std::isfinite(*dispersion) && *dispersion != 0))
        return QStringLiteral("the dispersion must be a number other than 0, not %1.")
            .arg(*dispersion);
    if (zero && !std::isfinite(*zero))
        return QStringLiteral("the zero of the energy axis must be a column, not %1.").arg(*zero);
    return {};
}

void setEnergyAxis(Spectrum& spectrum, std::optional<double> dispersion,
                   std::optional<double> zero) {
    spectrum.dispersion = dispersion;
    spectrum.zeroColumn = zero.value_or(mainPeakCentre(spectrum.column, spectrum.counts));
    spectrum.energy.clear();
    if (dispersion)
        spectrum.energy = energyAxis(spectrum.column, spectrum.zeroColumn, *dispersion);
}

} // namespace rowshift
