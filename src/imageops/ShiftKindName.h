#pragma once

#include "imageops/FrameShift.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace rowshift {

// The shift kinds by the names the user gives them: "whole" and "linear",
// exactly (no other case, no blanks).

// The kind called name; nothing for any other name.
std::optional<ShiftKind> shiftKindNamed(QStringView name);

// "whole" or "linear".
QString shiftKindName(ShiftKind kind);

} // namespace rowshift
