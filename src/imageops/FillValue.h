#pragma once

#include "frame/Frame.h"

#include <QString>

#include <optional>

namespace rowshift {

// What vacated pixels take (apply --fill, the fill of the Python module).

// "nan" (any case) or a decimal number as typed (C locale: "0", "-1.5",
// "6.5e4"); nothing for anything else, infinities included.
std::optional<double> parseFill(const QString& text);

// Why frames of this sample type cannot take fill, for a message that goes
// on "... is not corrected: ", with the setting as the front end names it
// ("--fill", "fill"); empty when they can. NaN is for float32 frames only;
// integer frames take whole numbers within their range, and float32 frames
// any number within theirs.
QString fillRefusal(double fill, SampleType type, const QString& setting);

} // namespace rowshift
