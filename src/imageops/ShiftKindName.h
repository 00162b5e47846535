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

// The one wording of a name that is no shift kind, with the setting as the
// front end names it ("--shift", "shift"): `setting must be "whole" or
// "linear", not "given"`.
QString shiftKindRefusal(const QString& setting, const QString& given);

} // namespace rowshift
