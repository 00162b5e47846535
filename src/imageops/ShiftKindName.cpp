#include "imageops/ShiftKindName.h"

std::optional<ShiftKind> shiftKindNamed(QStringView name) {
    if (name == QLatin1String("whole"))
        return ShiftKind::Whole;
    if (name == QLatin1String("linear"))
        return ShiftKind::Linear;
    return std::nullopt;
}

QString shiftKindName(ShiftKind kind) {
    return kind == ShiftKind::Linear ? QStringLiteral("linear") : QStringLiteral("whole");
}
