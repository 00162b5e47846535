#pragma once

#include "canvas/CanvasScale.h"
#include "model/ControlPoints.h"

#include <QImage>
#include <QString>

namespace rowshift {

// Find points: the curved feature in the image shown, and the ten control
// points placed on it. On success the points and an empty error; else a
// message for the user saying why none were placed.
struct FoundControlPoints {
    PointCoordinates Px{};
    PointCoordinates Py{};
    QString error;

    bool ok() const { return error.isEmpty(); }
};

// Looks for the feature in the canvas's image layer (read as its grey
// level) as "rowshift-cli find" does with polarity auto, and places the
// points 1..8 on it at eight heights spread evenly over the rows where it
// was found, bottom to top, and A and B on a vertical line through its mean
// position at the bottom and top of those rows. Pixels map to logical
// coordinates so that pixel column j, row r is (j, 511 - r) under the image
// scale a LOAD sets.
FoundControlPoints findControlPoints(const QImage& imageLayer, const CanvasScale& scale);

} // namespace rowshift
