#include "frameswindow/FrameSpectra.h"

#include "find/ColumnSums.h"
#include "stats/ProfileStats.h"

#include <algorithm>

namespace rowshift {

namespace {

double mainPeakFwhm(std::vector<double> sums, bool bright) {
    if (sums.empty())
        return 0;
    if (!bright)
        for (double& value : sums)
            value = -value;
    const auto peak = std::max_element(sums.begin(), sums.end()) - sums.begin();
    return peakFwhm(sums, int(peak), medianOf(sums));
}

} // namespace

ColumnSumComparison compareColumnSums(const Frame& frame, const std::vector<double>& shiftsByRow,
                                      ShiftKind kind, bool bright) {
    ColumnSumComparison result;
    result.before = columnSums(frame, 0, frame.height());
    result.after = shiftsByRow.size() == std::size_t(frame.height())
                       ? correctedColumnSums(frame, 0, frame.height(), shiftsByRow, kind)
                       : result.before;
    result.fwhmBefore = mainPeakFwhm(result.before, bright);
    result.fwhmAfter = mainPeakFwhm(result.after, bright);
    return result;
}

ColumnSumComparison compareColumnSums(const Frame& frame, const ShiftGrid* grid, ShiftKind kind,
                                      bool bright) {
    if (!grid || !grid->variesAlongRows())
        return compareColumnSums(frame, grid ? grid->rowShifts() : std::vector<double>{}, kind,
                                 bright);
    ColumnSumComparison result;
    result.before = columnSums(frame, 0, frame.height());
    result.after = grid->height() == frame.height() && grid->bins() == frame.width()
                       ? correctedColumnSums(frame, 0, frame.height(), *grid, kind)
                       : result.before;
    result.fwhmBefore = mainPeakFwhm(result.before, bright);
    result.fwhmAfter = mainPeakFwhm(result.after, bright);
    return result;
}

Calibration unshiftedCalibration(int width, int height) {
    Calibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.deviation.coefficients = {0};
    return calibration;
}

SeriesSpectrum spectrumOfList(const FrameList& list, const Calibration& calibration,
                              const SpectrumOptions& options,
                              const std::function<bool(int done)>& progress) {
    SeriesSpectrum result;
    SpectrumBuilder builder(calibration, options);
    if (!builder.problem().isEmpty()) {
        result.error = builder.problem();
        return result;
    }
    FrameReader reader(list);
    if (options.align && options.reference > 0) {
        const FrameRead reference = reader.read(options.reference);
        if (!reference.ok()) {
            result.error = reference.error;
            return result;
        }
        if (const QString problem = builder.setReference(reference.frame); !problem.isEmpty()) {
            result.error = QStringLiteral("%1: %2").arg(list.frameName(options.reference), problem);
            return result;
        }
    }
    for (int index = 0; index < list.total; ++index) {
        const FrameRead read = reader.read(index);
        if (!read.ok()) {
            result.error = read.error;
            return result;
        }
        if (const QString problem = builder.add(read.frame); !problem.isEmpty()) {
            result.error = QStringLiteral("%1: %2").arg(list.frameName(index), problem);
            return result;
        }
        if (!progress(index + 1)) {
            result.cancelled = true;
            return result;
        }
    }
    result.spectrum = builder.finish();
    return result;
}

} // namespace rowshift
