/*
 * Turns a finished curve fit into a report. makeFitReport runs the diagnostics once and stores
 * them in a FitReport, and reportText and reportJson then render that same struct, as text for
 * standard error or as an indented JSON document. Both renderings build their warning sentences
 * with the same helpers, so a problem is worded alike in each. Floats go out as their shortest
 * round-trip decimal text, and a non-finite number becomes "n/a" in text or null in JSON. The
 * coefficient and point arrays are read from index 1; index 0 is never read.
 */
#include "cli/FitReport.h"

#include "model/ControlPoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace rowshift {

namespace {

// The shortest decimal text that reads back as the same single-precision
// value, never in the user's locale.
QString floatText(float value) {
    // Without a format argument, std::to_chars writes the shortest form that round-trips; 32 bytes
    // hold any float in that form, and the text is not null-terminated, so its length comes from
    // result.ptr.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// The same value for JSON, whose numbers are doubles: the double nearest to
// the shortest text, so a reader sees 44.000004 and not 44.00000381469727.
QJsonValue jsonFloat(float value) {
    // JSON has no NaN or infinity, so these become null rather than an invalid document.
    if (!std::isfinite(value))
        return QJsonValue::Null;
    return std::strtod(floatText(value).toLatin1().constData(), nullptr);
}

QJsonValue jsonDouble(double value) {
    // The double counterpart of jsonFloat: it is stored as it is, with only non-finite values
    // turned into null.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QString fixed(double value, int decimals) {
    // NaN and infinity read as "n/a", so a table cell never shows "nan" or "inf".
    if (!std::isfinite(value))
        return QStringLiteral("n/a");
    return QString::number(value, 'f', decimals);
}

QString pointLabel(int fitIndex) { // fit index 1..8 is control point "1".."8"
    // trimmed() strips any surrounding whitespace from the label before it goes into a padded
    // table column or a JSON string.
    return controlPointLabel(fitIndex + 1).trimmed();
}

QString leavesImageText(const CurveOutside& outside) {
    // The x is given to one decimal, or "n/a" when it is not finite.
    return QStringLiteral("the fitted curve leaves the image at row %1 (x = %2): the feature is "
                          "followed there beyond the columns 0 to 511.")
        .arg(outside.row)
        .arg(fixed(outside.x, 1));
}

QString beyondPointsText(const BeyondPoints& beyond) {
    // A row under the lowest point's height is treated as the bottom edge; every other row is the
    // top edge. The first marker %1 appears twice in the text, and the single .arg fills both
    // places.
    const bool below = beyond.row < beyond.lowestPoint;
    return QStringLiteral("the shifts near the %1 rows are extrapolated far beyond the points: "
                          "they cover the heights %2 to %3, between which the fitted deviation "
                          "stays from %4 to %5 px, but at row %6 it reaches %7 px. A lower "
                          "order, or points closer to the %1 edge, may follow the feature "
                          "better there.")
        .arg(below ? QStringLiteral("bottom") : QStringLiteral("top"))
        .arg(beyond.lowestPoint)
        .arg(beyond.highestPoint)
        .arg(fixed(beyond.insideMin, 1), fixed(beyond.insideMax, 1))
        .arg(beyond.row)
        .arg(fixed(beyond.deviation, 1));
}

QString illConditionedText(const IllConditioning& ill) {
    const ShiftSensitivity& worst = ill.worst;
    // A non-finite change stands for a nudge after which no fit could be made, so the text says
    // that instead of giving a number.
    const QString change = std::isfinite(worst.change)
                               ? QStringLiteral("changes the shift of row %1 by %2 px")
                                     .arg(worst.row)
                                     .arg(fixed(worst.change, 1))
                               : QStringLiteral("leaves no fit at all");
    // lowerOrder is empty when no lower order conditions better; the last sentence then advises
    // nothing.
    const QString lower =
        ill.lowerOrder ? QStringLiteral("Order %1 is not; use it, or the order AICc recommends.")
                             .arg(*ill.lowerOrder)
                       : QStringLiteral("No lower order is better conditioned.");
    return QStringLiteral("the fit of order %1 is ill-conditioned: moving point %2 by %3 px along "
                          "%4 %5, so the table hangs on far less than anyone can place a point. "
                          "%6")
        .arg(ill.Order)
        .arg(controlPointLabel(worst.point).trimmed())
        .arg(PointNudge)
        .arg(worst.alongY ? QStringLiteral("y") : QStringLiteral("x"), change, lower);
}

// Order n has n + 1 coefficients, stored at Coef[1..n+1] with the power k - 1, so order 4 gives
// five rows, powers 0 to 4. The standard errors come from chosen (fitOrder at the same order), not
// from fit. A negative width in arg() pads on the right, which left-aligns the columns.
QString coefficientTable(const FitReport& report) {
    QString text = QStringLiteral("  power  coefficient     standard error\n");
    for (int k = 1; k <= report.Order + 1; ++k)
        text += QStringLiteral("  %1  %2  %3\n")
                    .arg(k - 1, -5)
                    .arg(floatText(report.fit.Coef[k]), -14)
                    .arg(floatText(report.chosen.Dv[k]));
    return text;
}

QString residualTable(const FitReport& report) {
    QString text = QStringLiteral("  point  y         deviation   residual\n");
    // One row per fit point, with y, deviation and residual all taken at the same index i.
    for (int i = 1; i <= FitPointCount; ++i)
        text += QStringLiteral("  %1  %2  %3  %4\n")
                    .arg(pointLabel(i), -5)
                    .arg(floatText(report.fit.FitPos[i]), -8)
                    .arg(floatText(report.fit.FitDev[i]), -10)
                    .arg(floatText(report.chosen.residuals.residuals[std::size_t(i)]));
    return text;
}

QString orderTable(const FitReport& report) {
    QString text = QStringLiteral("  order  RMS px      AICc\n");
    for (const OrderSummary& summary : report.orders) {
        // An order whose system could not be solved has no RMS or AICc; its cells say "singular"
        // and "n/a" instead of showing numbers.
        const QString rms = summary.solved ? fixed(summary.rms, 4) : QStringLiteral("singular");
        text += QStringLiteral("  %1  %2  %3%4\n")
                    .arg(summary.Order, -5)
                    .arg(rms, -10)
                    .arg(summary.solved ? fixed(summary.aicc, 2) : QStringLiteral("n/a"))
                    .arg(summary.Order == report.Order ? QStringLiteral("   <- this table")
                                                       : QString());
    }
    return text;
}

// recommended is empty when no order has an AICc value; the text then says so instead of naming an
// order.
QString recommendationText(const FitReport& report) {
    if (!report.recommended)
        return QStringLiteral("No order has an AICc value, so none is recommended.\n");
    return QStringLiteral("AICc recommends order %1 (the lowest value; orders whose RMS is below "
                          "%2 px count as fitting exactly).\n")
        .arg(*report.recommended)
        .arg(ExactFitRms);
}

} // namespace

FitReport makeFitReport(const QString& pointsFile, int Order, const FitResult& fit,
                        const PointCoordinates& Px, const PointCoordinates& Py) {
    // The steps depend on each other in this order: recommendedOrder reads the summaries that
    // compareOrders produced, so it must run after it. The extrapolation check uses the fit's own
    // coefficients and reference line. The conditioning check goes back to the raw point
    // coordinates Px and Py, because it nudges the points themselves.
    FitReport report;
    report.pointsFile = pointsFile;
    report.Order = Order;
    report.fit = fit;
    report.chosen = fitOrder(fit.FitPos, fit.FitDev, FitPointCount, Order);
    report.orders = compareOrders(fit.FitPos, fit.FitDev, FitPointCount);
    report.recommended = recommendedOrder(report.orders);
    report.extrapolation = checkExtrapolation(fit.line, fit.FitPos, FitPointCount, fit.Coef, Order);
    report.conditioning = checkConditioning(Px, Py, Order);
    return report;
}

QStringList warningTexts(const FitReport& report) {
    // Warnings are added in a fixed order (leaving the image, then beyond the points, then
    // ill-conditioning), and the list is empty when no check fired.
    QStringList warnings;
    if (report.extrapolation.leavesImage)
        warnings << leavesImageText(*report.extrapolation.leavesImage);
    if (report.extrapolation.beyondPoints)
        warnings << beyondPointsText(*report.extrapolation.beyondPoints);
    if (report.conditioning)
        warnings << illConditionedText(*report.conditioning);
    return warnings;
}

QString reportText(const FitReport& report) {
    // The reference line has the form x = g * y + h; its slope and intercept are printed as
    // shortest float text, so they read back to the same values.
    QString text = QStringLiteral("Order %1 fit of the points 1..8 of %2, as deviations from the "
                                  "line x = %3 * y + %4 through A and B:\n")
                       .arg(report.Order)
                       .arg(report.pointsFile)
                       .arg(floatText(report.fit.line.g), floatText(report.fit.line.h));
    text += coefficientTable(report);
    text += residualTable(report);
    text += QStringLiteral("  RMS residual: %1 px\n\n").arg(fixed(report.chosen.residuals.rms, 4));
    text += orderTable(report);
    text += recommendationText(report);
    for (const QString& warning : warningTexts(report))
        text += QStringLiteral("warning: ") + warning + QLatin1Char('\n');
    // Only the single final newline is removed, which leaves the caller to end the last line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

QByteArray reportJson(const FitReport& report, const QString& tableFile) {
    QJsonArray coefficients;
    // The same rows as the text tables, keyed by name. Floats pass through jsonFloat, so a value
    // such as a coefficient keeps its short decimal form.
    for (int k = 1; k <= report.Order + 1; ++k)
        coefficients.append(
            QJsonObject{{QStringLiteral("power"), k - 1},
                        {QStringLiteral("value"), jsonFloat(report.fit.Coef[k])},
                        {QStringLiteral("standardError"), jsonFloat(report.chosen.Dv[k])}});
    QJsonArray points;
    for (int i = 1; i <= FitPointCount; ++i)
        points.append(QJsonObject{{QStringLiteral("point"), pointLabel(i)},
                                  {QStringLiteral("y"), jsonFloat(report.fit.FitPos[i])},
                                  {QStringLiteral("deviation"), jsonFloat(report.fit.FitDev[i])},
                                  {QStringLiteral("residual"),
                                   jsonFloat(report.chosen.residuals.residuals[std::size_t(i)])}});
    QJsonArray orders;
    for (const OrderSummary& summary : report.orders)
        orders.append(QJsonObject{
            {QStringLiteral("order"), summary.Order},
            {QStringLiteral("solved"), summary.solved},
            {QStringLiteral("rms"), summary.solved ? jsonDouble(summary.rms) : QJsonValue()},
            {QStringLiteral("aicc"), summary.solved ? jsonDouble(summary.aicc) : QJsonValue()}});
    QJsonArray warnings;
    // Each warning carries its kind, the fields a program needs, and the same message text
    // reportText prints.
    if (const auto& outside = report.extrapolation.leavesImage)
        warnings.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("leavesImage")},
                                    {QStringLiteral("row"), outside->row},
                                    {QStringLiteral("x"), jsonDouble(outside->x)},
                                    {QStringLiteral("message"), leavesImageText(*outside)}});
    if (const auto& beyond = report.extrapolation.beyondPoints)
        warnings.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("beyondPoints")},
                                    {QStringLiteral("row"), beyond->row},
                                    {QStringLiteral("deviation"), jsonDouble(beyond->deviation)},
                                    {QStringLiteral("message"), beyondPointsText(*beyond)}});
    if (const auto& ill = report.conditioning)
        warnings.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("illConditioned")},
                                    {QStringLiteral("row"), ill->worst.row},
                                    {QStringLiteral("change"), jsonDouble(ill->worst.change)},
                                    {QStringLiteral("lowerOrder"),
                                     ill->lowerOrder ? QJsonValue(*ill->lowerOrder) : QJsonValue()},
                                    {QStringLiteral("message"), illConditionedText(*ill)}});
    QJsonArray shifts;
    // Row shifts are 16-bit integers and widen to int so QJsonValue stores them as numbers.
    for (const std::int16_t shift : report.fit.RowShift)
        shifts.append(int(shift));

    const QJsonObject root{
        {QStringLiteral("pointsFile"), report.pointsFile},
        {QStringLiteral("order"), report.Order},
        {QStringLiteral("referenceLine"),
         QJsonObject{{QStringLiteral("slope"), jsonFloat(report.fit.line.g)},
                     {QStringLiteral("intercept"), jsonFloat(report.fit.line.h)}}},
        {QStringLiteral("coefficients"), coefficients},
        {QStringLiteral("points"), points},
        {QStringLiteral("rms"), jsonDouble(report.chosen.residuals.rms)},
        {QStringLiteral("criterion"), QStringLiteral("AICc")},
        {QStringLiteral("exactFitRms"), ExactFitRms},
        {QStringLiteral("orders"), orders},
        {QStringLiteral("recommendedOrder"),
         report.recommended ? QJsonValue(*report.recommended) : QJsonValue()},
        {QStringLiteral("warnings"), warnings},
        {QStringLiteral("table"), tableFile.isEmpty() ? QJsonValue() : QJsonValue(tableFile)},
        {QStringLiteral("shifts"), shifts},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace rowshift
