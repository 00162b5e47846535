/*
 * Builds the start-up coordinates: indices 0 and 1 sit on x = 256 at y 10 and 500, the rest on x =
 * 300, 64 apart from y 32.
 */
#include "model/ControlPoints.h"

namespace rowshift {

PointCoordinates defaultPx() {
    PointCoordinates px{};
    px[0] = 256;
    px[1] = 256;
    for (int i = 2; i < ControlPointCount; ++i)
        px[i] = 300;
    return px;
}

PointCoordinates defaultPy() {
    PointCoordinates py{};
    py[0] = 10;
    py[1] = 500;
    for (int i = 2; i < ControlPointCount; ++i)
        py[i] = float((i - 2) * 64 + 32);
    return py;
}

} // namespace rowshift
