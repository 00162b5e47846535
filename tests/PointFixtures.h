#pragma once

#include "io/PointsFile.h"
#include "model/ControlPoints.h"

#include <QImage>
#include <QTest>

namespace rowshift {

// Control points and bands the tests share.

// The start-up points with 1..8 moved, at their start-up heights, onto the
// parabola x = 300 + 10 ((y - 256) / 224)^2: tables 13, 3, 0, 3, 13 at rows
// 0, 128, 256, 384 and 511 for every order from 2.
inline PointCoordinates parabolaPx() {
    PointCoordinates Px = defaultPx();
    const PointCoordinates Py = defaultPy();
    for (int i = 2; i < ControlPointCount; ++i) {
        const double t = (Py[i] - 256.0) / 224.0;
        Px[i] = float(300 + 10 * t * t);
    }
    return Px;
}

// The points file beside an example image (examples/NAME.points).
// The points file beside an example image (examples/NAME.points). The
// header sits beside the tests, so the path is found from here.
inline PointsRead examplePoints(const QString& name) {
    return readPointsFile(QFINDTESTDATA(QStringLiteral("../examples/%1.points").arg(name)));
}

// Mean column of the dark pixels (grey below 64) of one pixel row; -1 when
// the row has none.
inline double darkCentre(const QImage& image, int row) {
    double sum = 0;
    int count = 0;
    for (int column = 0; column < image.width(); ++column) {
        if (qGray(image.pixel(column, row)) < 64) {
            sum += column;
            ++count;
        }
    }
    return count ? sum / count : -1;
}

} // namespace rowshift
