/*
 * Checks a find result before it is accepted. keptLineShare measures how much of a line's
 * background-subtracted counts stay inside the frame once each row is shifted. doubtRefusal turns
 * the report's widths and kept share into a Doubtful refusal with its message, or an empty one.
 * The sub-pixel helpers add a note when all shifts together span less than one pixel.
 */
#include "find/ResultChecks.h"

#include "stats/ProfileStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rowshift {

namespace {

QString number(double value, int decimals = 2) {
    return QString::number(value, 'f', decimals);
}

// The part of pixel j, moved left by `shift`, that still lies on a row of
// `width` pixels.
double insideShare(int j, double shift, int width) {
    // Pixel j covers [j-0.5, j+0.5], and after the shift it covers [low, high]. The result is its
    // overlap with the frame [-0.5, width-0.5], clamped to 0..1. Example: width 10, j 9, shift
    // -0.3 gives low 8.8 and high 9.8, so 9.5 - 8.8 = 0.7 is kept.
    const double low = j - shift - 0.5, high = low + 1;
    return std::clamp(std::min(high, width - 0.5) - std::max(low, -0.5), 0.0, 1.0);
}

} // namespace

double keptLineShare(const Frame& frame, SampleRange pixelRows, std::span<const double> shiftsByRow,
                     double straight, int reach, bool bright) {
    const int width = frame.width();
    double total = 0, kept = 0;
    std::vector<double> around;
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int r = pixelRows.from; r <= pixelRows.to; ++r) {
            // shiftsByRow is indexed by pixel row, so it needs at least pixelRows.to + 1 entries.
            // A row with a non-finite shift adds to neither total nor kept.
            const double shift = shiftsByRow[std::size_t(r)];
            if (!std::isfinite(shift))
                continue;
            const auto row = frame.row<T>(r);
            const double centre = straight + shift;
            // The line window runs from floor(centre) - reach to ceil(centre) + reach, clipped to
            // the frame's columns.
            const int from = std::max(0, int(std::floor(centre)) - reach);
            const int to = std::min(width - 1, int(std::ceil(centre)) + reach);
            // The row's background beside the line, on both sides.
            around.clear();
            // The background comes from up to 2 reach pixels just outside the window on each side.
            // When the window touches both frame edges none remain, and the background is 0.
            for (int j = std::max(0, from - 2 * reach); j < from; ++j)
                around.push_back(double(row[std::size_t(j)]));
            for (int j = to + 1; j <= std::min(width - 1, to + 2 * reach); ++j)
                around.push_back(double(row[std::size_t(j)]));
            const double background = around.empty() ? 0.0 : medianOf(around);
            for (int j = from; j <= to; ++j) {
                // The sign makes a dark line's dip positive. A NaN excess fails the test below, as
                // a zero or negative one does, so that pixel is skipped.
                const double excess = (bright ? 1 : -1) * (double(row[std::size_t(j)]) - background);
                if (!(excess > 0))
                    continue;
                total += excess;
                kept += excess * insideShare(j, shift, width);
            }
        }
    });
    // When no pixel stands out, the share is 1, so this check cannot refuse. The min keeps
    // rounding from pushing the ratio above 1.
    return total > 0 ? std::min(kept / total, 1.0) : 1.0;
}

FindRefused doubtRefusal(const FindReport& report) {
    const FwhmComparison& fwhm = report.fwhm;
    double narrowest = std::numeric_limits<double>::infinity();
    // If no width is finite, narrowest stays infinite and the width test cannot fire. The
    // measurability test further down then refuses.
    for (double width : {fwhm.before, fwhm.whole, fwhm.linear})
        if (std::isfinite(width))
            narrowest = std::min(narrowest, width);
    // Photons are placed to a fraction of a pixel: their line may well be
    // narrower than one.
    if (report.method != FindMethod::Photons && narrowest < MinimumLineFwhm)
        return {FindRefusal::Doubtful,
                QStringLiteral("the %1 feature at column %2 is %3 px wide (FWHM), narrower than "
                               "a line spread over the rows can be (%4 px): it is one pixel or "
                               "one column of the detector, a defect, not a line, and no "
                               "calibration is written.")
                    .arg(featureKindName(report.bright), number(report.featureX, 0),
                         number(narrowest), number(MinimumLineFwhm, 1))};
    // The checks run in a fixed order: width first, then kept share, then measurability. Only the
    // first that fails is reported.
    if (fwhm.keptShare < MinimumLineKept)
        return {FindRefusal::Doubtful,
                QStringLiteral("the correction would keep only %1% of the line's counts in the "
                               "frame (at least %2% are needed): the curve pushes the line "
                               "beyond the frame's edge, and no calibration is written.")
                    .arg(number(100 * std::max(fwhm.keptShare, 0.0), 0),
                         number(100 * MinimumLineKept, 0))};
    if (!std::isfinite(fwhm.whole) || !std::isfinite(fwhm.linear))
        return {FindRefusal::Doubtful,
                QStringLiteral("the %1 feature at column %2 has no width that can be measured "
                               "after the correction (its peak does not fall to half its height "
                               "on both sides), so nothing shows that the curve straightens it, "
                               "and no calibration is written.")
                    .arg(featureKindName(report.bright), number(report.featureX, 0))};
    return {};
}

namespace {

double shiftSpan(const FindReport& report) {
    // This dereferences the min and max elements, so the shifts must not be empty. Callers reach
    // it only after shiftsSpanBelowPixel has checked that.
    const auto [low, high] = std::minmax_element(report.shifts.begin(), report.shifts.end());
    return *high - *low;
}

} // namespace

bool shiftsSpanBelowPixel(const FindReport& report) {
    // A field moves other lines than the strongest by more.
    return !report.shifts.empty() && report.model != FindModel::Field && shiftSpan(report) < 1;
}

QString subPixelNote(const FindReport& report) {
    // Returning early here also keeps shiftSpan from running on empty shifts.
    if (!shiftsSpanBelowPixel(report))
        return {};
    return QStringLiteral("The shifts span only %1 px: whole-pixel shifts move almost no row and "
                          "cannot sharpen this line; sub-pixel (linear) shifts can.")
        .arg(number(shiftSpan(report)));
}

} // namespace rowshift
