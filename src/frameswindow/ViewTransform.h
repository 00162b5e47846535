#pragma once

#include <QPointF>
#include <QSizeF>

namespace rowshift {

// Where frame pixels land in the view: a zoom (screen pixels per frame
// pixel) and the frame point at the view's top-left corner. Frame points
// are continuous: pixel (column j, row r) covers [j, j+1) x [r, r+1).
struct ViewTransform {
    double zoom = 1;
    QPointF origin; // the frame point at screen (0, 0)

    QPointF toScreen(QPointF frame) const { return (frame - origin) * zoom; }
    QPointF toFrame(QPointF screen) const { return origin + screen / zoom; }

    // The pooling factor that shows every frame pixel: whole frame pixels
    // per screen pixel, rounded up, so that the pooled image is only ever
    // enlarged on the screen and no sample is skipped.
    int poolingFactor() const;
};

constexpr double MinZoom = 1.0 / 64;
constexpr double MaxZoom = 64;

// The whole frame in the view, centred, as large as fits.
ViewTransform fitInView(QSizeF frame, QSizeF view);

// Zoomed by `factor` (clamped to MinZoom .. MaxZoom) about the screen point
// `anchor`, which keeps the frame point under it.
ViewTransform zoomedAbout(const ViewTransform& view, double factor, QPointF anchor);

// Moved with the pointer: the frame follows a drag of `screenDelta`.
ViewTransform panned(const ViewTransform& view, QPointF screenDelta);

} // namespace rowshift
