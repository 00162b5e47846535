/*
 * Writes a FindReport out as one QJsonObject. findReportJson builds the top-level object, and
 * small helpers write the ranges, trace points, traced lines and per-order summaries nested inside
 * it. Every double goes through number(), so a value that is not finite comes out as null wherever
 * it sits. Enum and flag values become fixed lower-case names.
 */
#include "find/CurvatureFinder.h"

#include <QJsonArray>

#include <cmath>

namespace rowshift {

namespace {

// JSON has no NaN or infinity: a value that is not finite is written null.
QJsonValue number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonArray numbers(const std::vector<double>& values) {
    QJsonArray array;
    for (const double value : values)
        array.append(number(value));
    return array;
}

QJsonObject range(const SampleRange& range) {
    // A range is written as an object with its from and to values.
    return {{QStringLiteral("from"), range.from}, {QStringLiteral("to"), range.to}};
}

QString methodName(FindMethod method) {
    // Every value other than Pixels or Photons, Bands included, is written as "bands".
    switch (method) {
    case FindMethod::Pixels:
        return QStringLiteral("pixels");
    case FindMethod::Photons:
        return QStringLiteral("photons");
    case FindMethod::Bands:
        break;
    }
    return QStringLiteral("bands");
}

QJsonArray traceJson(const FindReport& report) {
    QJsonArray trace;
    for (std::size_t i = 0; i < report.trace.size(); ++i) {
        const TracePoint& point = report.trace[i];
        QJsonObject entry{{QStringLiteral("y"), number(point.y)},
                          {QStringLiteral("x"), number(point.x)},
                          {QStringLiteral("used"), point.used}};
        // A residual is written only where there is one at that index; trace points past the end
        // of the residuals carry no residual key.
        if (i < report.residuals.size())
            entry.insert(QStringLiteral("residual"), number(report.residuals[i]));
        trace.append(entry);
    }
    return trace;
}

// Every line traced for the field: where it is straightened onto, how far
// each model places it off its trace, and its widths.
QJsonArray linesJson(const FindReport& report) {
    QJsonArray lines;
    for (const FoundLine& line : report.lines) {
        QJsonArray trace;
        // A line's own trace points have no residuals; how well the line is placed is given by its
        // misfit values instead.
        for (const TracePoint& point : line.trace)
            trace.append(QJsonObject{{QStringLiteral("y"), number(point.y)},
                                     {QStringLiteral("x"), number(point.x)},
                                     {QStringLiteral("used"), point.used}});
        // misfit and fwhm hold one value per model, the single curve ("rows") and the field, so
        // the two can be compared line by line; fwhm also holds the width before correction.
        lines.append(QJsonObject{
            {QStringLiteral("column"), number(line.column)},
            {QStringLiteral("rms"), number(line.rms)},
            {QStringLiteral("used"), line.used},
            {QStringLiteral("misfit"), QJsonObject{{QStringLiteral("rows"), number(line.misfitRows)},
                                                   {QStringLiteral("field"),
                                                    number(line.misfitField)}}},
            {QStringLiteral("fwhm"), QJsonObject{{QStringLiteral("before"), number(line.fwhmBefore)},
                                                 {QStringLiteral("rows"), number(line.fwhmRows)},
                                                 {QStringLiteral("field"), number(line.fwhmField)}}},
            {QStringLiteral("trace"), trace}});
    }
    return lines;
}

QJsonArray ordersJson(const FindReport& report) {
    QJsonArray orders;
    // One object per order summary, in the report's order.
    for (const FindOrderSummary& summary : report.orders)
        orders.append(QJsonObject{{QStringLiteral("order"), summary.order},
                                  {QStringLiteral("rms"), number(summary.rms)},
                                  {QStringLiteral("aicc"), number(summary.aicc)},
                                  {QStringLiteral("cvRms"), number(summary.cvRms)},
                                  {QStringLiteral("cvLoss"), number(summary.cvLoss)}});
    return orders;
}

} // namespace

QJsonObject findReportJson(const FindReport& report) {
    QJsonArray weakRows;
    // Each weak row range is written as a from/to object.
    for (const SampleRange& rows : report.weakRows)
        weakRows.append(range(rows));
    QJsonArray notes;
    for (const QString& note : report.notes)
        notes.append(note);
    // binRule is "signal" when the bin was chosen, else "given". measuredRows is null when the
    // report holds no measured range. Extrapolation is "hold" for Hold and "polynomial" for any
    // other value. orderRule is always "cross-validation". model is "field" only for Field; any
    // other value is written as "rows".
    return {
        {QStringLiteral("feature"), featureKindName(report.bright)},
        {QStringLiteral("featureColumn"), number(report.featureX)},
        {QStringLiteral("prominence"), number(report.prominence)},
        {QStringLiteral("columns"), range(report.columns)},
        {QStringLiteral("rows"), range(report.rows)},
        {QStringLiteral("method"), methodName(report.method)},
        {QStringLiteral("bin"), report.bin},
        {QStringLiteral("binRule"),
         report.binChosen ? QStringLiteral("signal") : QStringLiteral("given")},
        // Photons are fitted without the search over a frame's bands.
        {QStringLiteral("coarseShape"),
         report.method == FindMethod::Photons
             ? QJsonValue()
             : QJsonValue(QJsonObject{{QStringLiteral("tilt"), number(report.tilt)},
                                      {QStringLiteral("bow"), number(report.bow)},
                                      {QStringLiteral("lineFwhm"), number(report.lineFwhm)}})},
        {QStringLiteral("measuredRows"),
         report.measuredRows ? QJsonValue(range(*report.measuredRows)) : QJsonValue()},
        {QStringLiteral("extrapolation"), report.extrapolation == Extrapolation::Hold
                                              ? QStringLiteral("hold")
                                              : QStringLiteral("polynomial")},
        {QStringLiteral("transposed"), report.transposed},
        {QStringLiteral("order"), report.order},
        {QStringLiteral("recommendedOrder"), report.recommendedOrder},
        {QStringLiteral("orderRule"), QStringLiteral("cross-validation")},
        {QStringLiteral("orders"), ordersJson(report)},
        {QStringLiteral("rms"), number(report.rms)},
        {QStringLiteral("fwhm"),
         QJsonObject{{QStringLiteral("before"), number(report.fwhm.before)},
                     {QStringLiteral("whole"), number(report.fwhm.whole)},
                     {QStringLiteral("linear"), number(report.fwhm.linear)},
                     {QStringLiteral("keptShare"), number(report.fwhm.keptShare)}}},
        {QStringLiteral("trace"), traceJson(report)},
        {QStringLiteral("weakRows"), weakRows},
        {QStringLiteral("shifts"), numbers(report.shifts)},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("masked"), maskCountsJson(report.masked)},
        {QStringLiteral("model"),
         report.model == FindModel::Field ? QStringLiteral("field") : QStringLiteral("rows")},
        {QStringLiteral("lines"), linesJson(report)},
    };
}

} // namespace rowshift
