/*
 * Converts between the text form of a SampleRange and the range: parseRangeText reads "FROM:TO"
 * with both ends included, and rangeText writes that same form.
 */
#include "frameswindow/RangeText.h"

#include <QStringList>

namespace rowshift {

RangeTextRead parseRangeText(const QString& text, const QString& field) {
    const QString trimmed = text.trimmed();
    // Empty or blank text gives no range and no error, which means all.
    if (trimmed.isEmpty())
        return {};
    const QStringList parts = trimmed.split(QLatin1Char(':'));
    bool fromOk = false, toOk = false;
    // Anything but exactly one colon leaves fromOk false, so "3" or "1:2:3" is an error; " 4 : 9 "
    // reads as 4 to 9, "5:5" as one sample, and "9:4" is refused.
    const int from = parts.size() == 2 ? parts[0].trimmed().toInt(&fromOk) : 0;
    const int to = parts.size() == 2 ? parts[1].trimmed().toInt(&toOk) : 0;
    if (!fromOk || !toOk || from < 0 || to < from)
        return {std::nullopt, QStringLiteral("%1: \"%2\" is not a range FROM:TO with 0 <= FROM "
                                             "<= TO; leave it empty for all.")
                                  .arg(field, trimmed)};
    return {SampleRange{from, to}, {}};
}

QString rangeText(const SampleRange& range) {
    return QStringLiteral("%1:%2").arg(range.from).arg(range.to);
}

} // namespace rowshift
