#pragma once

#include <QString>

#include <array>

namespace rowshift {

// The coordinates of the ten control points as plain numbers, low enough
// that the fit and the points file can take them without the domain types
// built on them. Index 0 is "A", 1 is "B", 2..9 are "1".."8".
constexpr int ControlPointCount = 10;
using PointCoordinates = std::array<float, ControlPointCount>;

// The label drawn beside point i: "A", "B", "1", then " 2" .. " 8" (the later
// ones carry the leading blank of the number text).
QString controlPointLabel(int index);

} // namespace rowshift
