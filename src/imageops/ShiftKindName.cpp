/*
 * Translates between ShiftKind values and the names "whole" and "linear", and words the refusal of
 * any other name.
 */
#include "imageops/ShiftKindName.h"

namespace rowshift {

std::optional<ShiftKind> shiftKindNamed(QStringView name) {
    // The comparisons are exact, so "Whole" or " linear" gives nothing.
    if (name == QLatin1String("whole"))
        return ShiftKind::Whole;
    if (name == QLatin1String("linear"))
        return ShiftKind::Linear;
    return std::nullopt;
}

QString shiftKindRefusal(const QString& setting, const QString& given) {
    return QStringLiteral("%1 must be \"whole\" or \"linear\", not \"%2\"").arg(setting, given);
}

// Any kind other than Linear is named "whole".
QString shiftKindName(ShiftKind kind) {
    return kind == ShiftKind::Linear ? QStringLiteral("linear") : QStringLiteral("whole");
}

} // namespace rowshift
