#include "spectrum/Spectrum.h"

#include "find/ProfileStats.h"
#include "spectrum/Drift.h"
#include "spectrum/Rebinning.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace {

template <class T> bool rowHoldsOnlyNumbers(std::span<const T> row) {
    if constexpr (std::is_floating_point_v<T>)
        return std::all_of(row.begin(), row.end(), [](T v) { return std::isfinite(v); });
    else
        return true;
}

QString sizeText(int width, int height) {
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

} // namespace

SpectrumBuilder::SpectrumBuilder(const Calibration& calibration, SpectrumOptions options,
                                 const Frame* dark, int firstIndex)
    : m_options(options), m_height(calibration.height), m_firstIndex(firstIndex),
      m_sums(firstIndex) {
    if (options.oversample < 1 || options.oversample > MaxOversample)
        m_problem = QStringLiteral("the oversampling must be from 1 to %1, not %2.")
                        .arg(MaxOversample)
                        .arg(options.oversample);
    else if (calibration.height < 1)
        m_problem =
            QStringLiteral("the calibration is for frames %1 rows high.").arg(calibration.height);
    else if (options.columns && options.columns->from > options.columns->to)
        m_problem = QStringLiteral("the columns %1:%2 are in the wrong order.")
                        .arg(options.columns->from)
                        .arg(options.columns->to);
    else if (options.columns && options.columns->from < 0)
        m_problem = QStringLiteral("the columns start at 0, not %1.").arg(options.columns->from);
    if (!m_problem.isEmpty())
        return;
    m_rowShifts = calibration.shiftsByPixelRow(calibration.height);
    if (dark) {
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
}

QString SpectrumBuilder::check(const Frame& frame) {
    if (!m_problem.isEmpty())
        return m_problem;
    if (frame.height() != m_height)
        return QStringLiteral("the frame is %1 but the calibration was made for frames %2 rows "
                              "high.")
            .arg(sizeText(frame.width(), frame.height()))
            .arg(m_height);
    if (frame.width() < 1)
        return QStringLiteral("the frame has no columns.");
    if (m_width != 0 && frame.width() != m_width)
        return QStringLiteral("the frame is %1 but the frames before it are %2.")
            .arg(sizeText(frame.width(), frame.height()), sizeText(m_width, m_height));
    if (!m_dark.empty() && frame.width() != m_darkWidth)
        return QStringLiteral("the frame is %1 but the dark frame is %2.")
            .arg(sizeText(frame.width(), frame.height()), sizeText(m_darkWidth, m_height));
    if (m_options.columns && m_options.columns->to >= frame.width())
        return QStringLiteral("the columns %1:%2 go beyond the frame, which has columns 0 to %3.")
            .arg(m_options.columns->from)
            .arg(m_options.columns->to)
            .arg(frame.width() - 1);
    return {};
}

// The grid is sized by the first frame; every later frame has its width.
void SpectrumBuilder::prepareFor(const Frame& frame) {
    if (m_width != 0)
        return;
    m_width = frame.width();
    const std::size_t bins = std::size_t(m_width) * std::size_t(m_options.oversample);
    m_counts.assign(bins, 0.0);
    m_coverage.assign(bins, 0.0);
    m_steps.assign(bins + 1, 0.0);
    m_row.resize(std::size_t(m_width));
    if (!m_options.columns)
        m_options.columns = SampleRange{0, m_width - 1};
}

// Calls visitor(row, y) for every pixel row, with the dark frame subtracted
// when there is one (the row is then double).
template <class Visitor> void SpectrumBuilder::forEachRow(const Frame& frame, Visitor&& visitor) {
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int y = 0; y < frame.height(); ++y) {
            const std::span<const T> row = frame.row<T>(y);
            if (m_dark.empty()) {
                visitor(row, y);
                continue;
            }
            const double* dark = m_dark.data() + std::size_t(y) * std::size_t(m_width);
            for (std::size_t x = 0; x < row.size(); ++x)
                m_row[x] = double(row[x]) - dark[x];
            visitor(std::span<const double>(m_row), y);
        }
    });
}

// The frame straightened and summed down the columns at one bin per column,
// with exact (linear) shifts whatever the spectrum's shift, over the
// aligned columns.
std::vector<double> SpectrumBuilder::alignmentProfile(const Frame& frame) {
    std::vector<double> profile(std::size_t(m_width), 0.0);
    forEachRow(frame, [&](auto row, int y) {
        depositRow(row, binPlacement(m_rowShifts[std::size_t(y)], 1, ShiftKind::Linear), 1,
                   std::span<double>(profile));
    });
    const SampleRange range = *m_options.columns;
    return {profile.begin() + range.from, profile.begin() + range.to + 1};
}

FrameDrift SpectrumBuilder::measureDrift(const Frame& frame) {
    FrameDrift result;
    result.index = nextIndex();
    if (!m_options.align) {
        result.status = DriftStatus::Unaligned;
        return result;
    }
    const std::vector<double> profile = alignmentProfile(frame);
    if (m_reference.empty())
        m_reference = profile;
    const DriftEstimate estimate = estimateDrift(m_reference, profile, m_options.maxDrift);
    result.drift = estimate.drift;
    result.correlation = estimate.correlation;
    if (result.index == m_options.reference)
        result.status = DriftStatus::Reference;
    else if (estimate.atLimit || !(estimate.correlation >= m_options.minCorrelation))
        result.status = DriftStatus::Poor;
    else
        result.status = DriftStatus::Aligned;
    return result;
}

void SpectrumBuilder::accumulate(const Frame& frame, double drift) {
    const int k = m_options.oversample;
    const bool groupRows = m_options.shift.kind == ShiftKind::Whole && m_dark.empty();
    forEachRow(frame, [&](auto row, int y) {
        using T = typename decltype(row)::value_type;
        const BinPlacement placement =
            binPlacement(m_rowShifts[std::size_t(y)] + drift, k, m_options.shift.kind);
        if constexpr (std::is_unsigned_v<T> && sizeof(T) <= 2) {
            if (groupRows)
                m_groups.add(row, placement.whole, k, m_counts);
            else
                depositRow(row, placement, k, std::span<double>(m_counts));
        } else {
            depositRow(row, placement, k, std::span<double>(m_counts));
        }
        if (rowHoldsOnlyNumbers(row))
            depositSpanCoverage(m_width, placement, k, m_coverage, m_steps);
        else
            depositRowCoverage(row, placement, k, std::span<double>(m_coverage));
    });
    m_groups.depositInto(k, m_counts);
    coverageFromSteps(m_steps, m_coverage);

    // The frame's own sums over the columns go onto the tree; the next frame
    // starts from zero.
    const auto first = std::ptrdiff_t(m_options.columns->from) * k;
    const auto end = std::ptrdiff_t(m_options.columns->to + 1) * k;
    BinSums sums{{m_counts.begin() + first, m_counts.begin() + end},
                 {m_coverage.begin() + first, m_coverage.begin() + end}};
    m_sums.add(std::move(sums));
    std::fill(m_counts.begin(), m_counts.end(), 0.0);
    std::fill(m_coverage.begin(), m_coverage.end(), 0.0);
}

QString SpectrumBuilder::setReference(const Frame& frame) {
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    prepareFor(frame);
    m_reference = alignmentProfile(frame);
    return {};
}

QString SpectrumBuilder::setReferenceProfile(std::vector<double> profile) {
    if (!m_problem.isEmpty())
        return m_problem;
    if (profile.empty())
        return QStringLiteral("the reference profile is empty.");
    m_reference = std::move(profile);
    return {};
}

QString SpectrumBuilder::add(const Frame& frame) {
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    if (m_options.align && m_reference.empty() && m_options.reference != nextIndex())
        return QStringLiteral("the reference frame %1 was not given before the first frame.")
            .arg(m_options.reference);
    const SampleRange columns = m_options.columns.value_or(SampleRange{0, frame.width() - 1});
    if (m_options.align && !m_reference.empty() &&
        m_reference.size() != std::size_t(columns.to - columns.from + 1))
        return QStringLiteral("the reference profile covers %1 columns, not the %2 aligned on.")
            .arg(m_reference.size())
            .arg(columns.to - columns.from + 1);
    prepareFor(frame);
    FrameDrift drift = measureDrift(frame);
    const bool moved = drift.status == DriftStatus::Aligned;
    accumulate(frame, moved ? drift.drift : 0.0);
    m_frames.push_back(std::move(drift));
    return {};
}

QString SpectrumBuilder::addWithDrift(const Frame& frame, double drift) {
    if (QString problem = check(frame); !problem.isEmpty())
        return problem;
    prepareFor(frame);
    accumulate(frame, drift);
    m_frames.push_back({nextIndex(), drift, 1.0, DriftStatus::Aligned});
    return {};
}

SpectrumPartial SpectrumBuilder::partial() const {
    return {m_options, m_width, m_height, m_frames, m_sums};
}

namespace {

bool sameSums(const SpectrumOptions& a, const SpectrumOptions& b) {
    return a.shift.kind == b.shift.kind && a.oversample == b.oversample && a.align == b.align &&
           a.reference == b.reference && a.columns.has_value() == b.columns.has_value() &&
           (!a.columns || (a.columns->from == b.columns->from && a.columns->to == b.columns->to)) &&
           a.minCorrelation == b.minCorrelation && a.maxDrift == b.maxDrift;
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
    Spectrum spectrum;
    spectrum.width = partial.width;
    spectrum.height = partial.height;
    spectrum.oversample = partial.options.oversample;
    spectrum.frames = partial.frames;
    spectrum.poorFrames =
        int(std::count_if(partial.frames.begin(), partial.frames.end(),
                          [](const auto& f) { return f.status == DriftStatus::Poor; }));
    if (partial.width == 0 || partial.sums.empty()) {
        spectrum.peakColumn = spectrum.fwhm = std::numeric_limits<double>::quiet_NaN();
        return spectrum;
    }
    BinSums total = partial.sums.total();
    const int k = partial.options.oversample;
    const std::size_t first = std::size_t(partial.options.columns->from) * std::size_t(k);
    for (std::size_t b = 0; b < total.counts.size(); ++b) {
        spectrum.column.push_back((double(first + b) + 0.5) / k - 0.5);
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
    return spectrum;
}
