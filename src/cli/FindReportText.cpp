/*
 * Turns a FindReport into the text that find prints for people, one sentence or table row per
 * line. findReportText builds it in a fixed order: the feature and how it was measured, bad
 * pixels, the coarse shape, trace counts, the fit and its per-order table, the range of shifts,
 * the column-sum FWHM, the traced lines and the notes. Small helpers each render one piece, and
 * fixed() prints any non-finite value as "n/a". The final newline is dropped, so the caller
 * decides how the text ends.
 */
#include "cli/FindReportText.h"

#include "find/ResultChecks.h"

#include <algorithm>
#include <cmath>

namespace rowshift {

namespace {

// NaN and infinities print as "n/a", so a quantity the finder could not measure reads the same in
// every line and table.
QString fixed(double value, int decimals) {
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("n/a");
}

// Noise-free frames (rendered, synthetic) make the ratio astronomical.
QString prominenceText(double sigmas) {
    // Values print with one decimal below 10000, e.g. 9999.94 gives "9999.9"; 10000 and above
    // print as "over 10000".
    return sigmas < 1e4 ? fixed(sigmas, 1) : QStringLiteral("over 10000");
}

// Only band fits carry cross-validated RMS and AICc; pixel and photon fits show RMS and the
// held-out loss, with the arrow after the fitted order's loss.
QString orderTable(const FindReport& report) {
    // Points fitted at once are judged by their held-out loss alone.
    if (report.method != FindMethod::Bands) {
        QString text = QStringLiteral("  order  RMS px    CV loss\n");
        // A field width of -5 left-justifies the order in five characters, and -8 the RMS values
        // in eight, so rows line up under the header.
        for (const FindOrderSummary& summary : report.orders)
            text += QStringLiteral("  %1  %2  %3%4\n")
                        .arg(summary.order, -5)
                        .arg(fixed(summary.rms, 4), -8)
                        .arg(fixed(summary.cvLoss, 4))
                        .arg(summary.order == report.order ? QStringLiteral("    <- fitted")
                                                           : QString());
        return text;
    }
    // On the fitted order's row, the AICc is left-justified in nine characters before the arrow,
    // keeping the arrow clear of the value.
    QString text = QStringLiteral("  order  RMS px    CV px     AICc\n");
    for (const FindOrderSummary& summary : report.orders)
        text += QStringLiteral("  %1  %2  %3  %4\n")
                    .arg(summary.order, -5)
                    .arg(fixed(summary.rms, 4), -8)
                    .arg(fixed(summary.cvRms, 4), -8)
                    .arg(summary.order == report.order
                             ? QStringLiteral("%1 <- fitted").arg(fixed(summary.aicc, 2), -9)
                             : fixed(summary.aicc, 2));
    return text;
}

// How the positions were measured.
QString measuredInText(const FindReport& report) {
    // Pixels and Photons return their own wording; Bands, and any other value, goes on to the text
    // below, which adds the band height and whether it was chosen.
    switch (report.method) {
    case FindMethod::Pixels:
        return QStringLiteral("every lit pixel fitted at once (a sparse frame)");
    case FindMethod::Photons:
        return QStringLiteral("every photon fitted at once");
    case FindMethod::Bands:
        break;
    }
    return QStringLiteral("bands of %1 row(s) (%2)")
        .arg(report.bin)
        .arg(report.binChosen ? QStringLiteral("chosen from the signal")
                              : QStringLiteral("as given"));
}

// Every line traced for the field: one line each.
QString linesTable(const FindReport& report) {
    // Without traced lines the whole section is left out, header included.
    if (report.lines.empty())
        return {};
    // The model prints as "field" only for FindModel::Field, and as "rows" for any other model.
    QString text = QStringLiteral("Lines (model %1): column, off the single curve / the field "
                                  "(px RMS), FWHM uncorrected / single curve / field (px):\n")
                       .arg(report.model == FindModel::Field ? QStringLiteral("field")
                                                             : QStringLiteral("rows"));
    for (const FoundLine& line : report.lines)
        text += QStringLiteral("  %1  %2 / %3  %4 / %5 / %6\n")
                    .arg(fixed(line.column, 1), fixed(line.misfitRows, 3),
                         fixed(line.misfitField, 3), fixed(line.fwhmBefore, 2),
                         fixed(line.fwhmRows, 2), fixed(line.fwhmField, 2));
    return text;
}

} // namespace

QString findReportText(const FindReport& report) {
    // A trace point counts as rejected when the fit did not use it.
    const auto rejected = std::count_if(report.trace.begin(), report.trace.end(),
                                        [](const TracePoint& point) { return !point.used; });
    int weakRows = 0;
    // Weak rows are stored as ranges; the printed count is the sum of their sizes.
    for (const SampleRange& range : report.weakRows)
        weakRows += range.size();
    QString text =
        QStringLiteral("Feature: %1, at column %2 of the straightened column sum (%3 sigma above "
                       "its noise); columns %4..%5, rows %6..%7, %8.\n")
            .arg(featureKindName(report.bright))
            .arg(report.featureX)
            .arg(prominenceText(report.prominence))
            .arg(report.columns.from)
            .arg(report.columns.to)
            .arg(report.rows.from)
            .arg(report.rows.to)
            .arg(measuredInText(report));
    if (const QString masked = maskCountsText(report.masked); !masked.isEmpty())
        text += QStringLiteral("Bad pixels: %1; they count for nothing.\n").arg(masked);
    // The transposition remark starts with a space so it can follow the coarse-shape line; photon
    // fits have no such line, so it stands alone with the space trimmed.
    const QString turned =
        report.transposed ? QStringLiteral(" The frame was measured transposed.") : QString();
    // Photons are fitted without the search over a frame's bands.
    if (report.method != FindMethod::Photons)
        text += QStringLiteral("Coarse shape: tilt %1 px, bow %2 px over half the rows; line "
                               "FWHM %3 px straightened.%4\n")
                    .arg(fixed(report.tilt, 2), fixed(report.bow, 2), fixed(report.lineFwhm, 2),
                         turned);
    else if (report.transposed)
        text += turned.trimmed() + QLatin1Char('\n');
    text += QStringLiteral("Trace: %1 positions measured, %2 rejected by the fit, %3 rows left "
                           "out for too little signal.\n")
                .arg(report.trace.size())
                .arg(rejected)
                .arg(weakRows);
    text += QStringLiteral("Fit: Legendre polynomial of order %1 (cross-validation recommends "
                           "%2), RMS residual %3 px.\n")
                .arg(report.order)
                .arg(report.recommendedOrder)
                .arg(fixed(report.rms, 4));
    text += orderTable(report);
    if (!report.shifts.empty()) {
        // The emptiness check matters: minmax_element on an empty range returns end iterators,
        // which must not be dereferenced.
        const auto [low, high] = std::minmax_element(report.shifts.begin(), report.shifts.end());
        text += QStringLiteral("Shifts: %1 to %2 px (rows move left; row 0 is the bottom row); "
                               "measured on rows %3, %4 beyond.\n")
                    .arg(fixed(*low, 2), fixed(*high, 2),
                         report.measuredRows ? QStringLiteral("%1..%2")
                                                   .arg(report.measuredRows->from)
                                                   .arg(report.measuredRows->to)
                                             : QStringLiteral("none"),
                         report.extrapolation == Extrapolation::Hold
                             ? QStringLiteral("held")
                             : QStringLiteral("the polynomial"));
    }
    // keptShare is a fraction; 0.987 becomes 98.7 and prints with no decimals as "99".
    text += QStringLiteral("FWHM of the column sum: %1 px uncorrected, %2 px after whole-pixel "
                           "shifts, %3 px after linear (sub-pixel) shifts; %4% of the line's "
                           "counts kept.\n")
                .arg(fixed(report.fwhm.before, 2), fixed(report.fwhm.whole, 2),
                     fixed(report.fwhm.linear, 2), fixed(100 * report.fwhm.keptShare, 0));
    text += linesTable(report);
    for (const QString& note : report.notes)
        text += QStringLiteral("note: ") + note + QLatin1Char('\n');
    // The linear-shift note follows any notes of the finder, and appears only when
    // shiftsSpanBelowPixel holds for the report.
    if (shiftsSpanBelowPixel(report))
        text += QStringLiteral("note: apply this calibration with --shift linear (apply, "
                               "spectrum).\n");
    // Every piece appended above ends in a newline, and the FWHM line is always present, so
    // chop(1) removes exactly that final newline.
    text.chop(1);
    return text;
}

} // namespace rowshift
