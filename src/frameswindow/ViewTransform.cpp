/*
 * Converts between screen and frame points and makes new transforms for fitting, zooming and
 * panning, each returned as a new value.
 */
#include "frameswindow/ViewTransform.h"

#include <algorithm>
#include <cmath>

namespace rowshift {

int ViewTransform::poolingFactor() const {
    // Zoom 0.3 gives ceil(3.33) = 4; the 1e-9 keeps zoom 0.25 at 4 when 1/zoom rounds just above
    // 4.
    return zoom >= 1 ? 1 : int(std::ceil(1 / zoom - 1e-9));
}

ViewTransform fitInView(QSizeF frame, QSizeF view) {
    if (frame.isEmpty() || view.isEmpty())
        return {};
    const double zoom = std::clamp(
        std::min(view.width() / frame.width(), view.height() / frame.height()), MinZoom, MaxZoom);
    // A 100x50 frame in a 400x400 view gives zoom 4, margin (0, 25) and origin (0, -25).
    const QPointF margin((view.width() / zoom - frame.width()) / 2,
                         (view.height() / zoom - frame.height()) / 2);
    return {zoom, -margin};
}

ViewTransform zoomedAbout(const ViewTransform& view, double factor, QPointF anchor) {
    const QPointF fixed = view.toFrame(anchor);
    const double zoom = std::clamp(view.zoom * factor, MinZoom, MaxZoom);
    // This origin keeps toFrame(anchor) at `fixed` even when the zoom is clamped.
    return {zoom, fixed - anchor / zoom};
}

ViewTransform panned(const ViewTransform& view, QPointF screenDelta) {
    // A 10 px drag right at zoom 2 moves the origin 5 frame pixels left.
    return {view.zoom, view.origin - screenDelta / view.zoom};
}

} // namespace rowshift
