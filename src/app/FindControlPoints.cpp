#include "app/FindControlPoints.h"

#include "find/CurvatureFinder.h"
#include "frame/GreyLevels.h"

#include <algorithm>
#include <cmath>

namespace rowshift {

namespace {

constexpr int FitPointCount = ControlPointCount - 2; // the points 1..8

// The finder's coordinates (x the pixel column, y the height above the
// bottom row) in the canvas's logical ones: exact whole numbers under the
// image scale, where column j is x = j and the row at height y is y.
QPointF logicalPoint(const CanvasScale& scale, double x, double y) {
    constexpr double Last = CanvasScale::Size - 1;
    return QPointF(scale.x1 + x * (scale.x2 - scale.x1) / Last,
                   scale.y1 + (Last - y) * (scale.y2 - scale.y1) / Last);
}

FoundControlPoints failed(const QString& error) {
    FoundControlPoints found;
    found.error = error;
    return found;
}

} // namespace

FoundControlPoints findControlPoints(const QImage& imageLayer, const CanvasScale& scale) {
    const FindResult result = findCurvature(greyLevels(imageLayer), FindOptions{});
    if (!result.ok())
        return failed(result.error);

    double lowest = INFINITY, highest = -INFINITY, sumX = 0;
    int used = 0;
    for (const TracePoint& point : result.report.trace) {
        if (!point.used)
            continue;
        lowest = std::min(lowest, point.y);
        highest = std::max(highest, point.y);
        sumX += point.x;
        ++used;
    }
    // Bands of rows are measured at their middle, which may fall between
    // rows; the points stand on whole rows inside the measured ones.
    lowest = std::ceil(lowest);
    highest = std::floor(highest);
    // Eight points need eight different rows.
    if (used == 0 || highest - lowest < FitPointCount - 1)
        return failed(QStringLiteral("The feature was found in too few rows to place eight "
                                     "points on it."));

    // The points follow the fitted curve rather than single measurements:
    // the fit has already set aside the rows that disagree.
    const Calibration& curve = result.calibration;
    auto featureX = [&curve](double y) {
        return curve.line.slope * y + curve.line.intercept + curve.deviation.at(y);
    };
    FoundControlPoints found;
    auto place = [&found, &scale](int index, double x, double y) {
        const QPointF logical = logicalPoint(scale, x, y);
        found.Px[std::size_t(index)] = float(logical.x());
        found.Py[std::size_t(index)] = float(logical.y());
    };
    const double meanX = sumX / used;
    place(0, meanX, lowest);
    place(1, meanX, highest);
    for (int k = 0; k < FitPointCount; ++k) {
        const double y = std::round(lowest + (highest - lowest) * k / (FitPointCount - 1));
        place(2 + k, featureX(y), y);
    }
    return found;
}

} // namespace rowshift
