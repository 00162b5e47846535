/*
 * A widget that draws a frame through a ViewTransform, with an overlay in frame coordinates. The
 * displayed image is cached and rebuilt lazily in paintEvent: setFrame and setDisplay zero
 * m_imageFactor, and a zoom that changes the pooling factor also forces a rebuild. Fitting is
 * deferred through m_fitPending until a paint or zoom, when size() is real. m_userZoomed stops
 * resizes from refitting. The mouse handlers share m_drag and the drag points between press, move
 * and release.
 */
#include "frameswindow/FrameView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cmath>

namespace rowshift {

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
    // Tracking sends move events without a button held, so pointerAt follows the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(200, 150);
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    setPalette(dark);
}

void FrameView::setFrame(Frame frame) {
    // The view refits only when the size changes, so stepping through a series of equal frames
    // keeps the zoom.
    if (frame.width() != m_frame.width() || frame.height() != m_frame.height())
        m_fitPending = true;
    m_frame = std::move(frame);
    // 0 forces refreshImage to rebuild the cached image.
    m_imageFactor = 0;
    update();
}

void FrameView::setDisplay(const DisplaySettings& settings) {
    m_settings = settings;
    m_imageFactor = 0;
    update();
}

void FrameView::setOverlay(FrameOverlay overlay) {
    m_overlay = std::move(overlay);
    update();
}

void FrameView::fitToWindow() {
    m_view = fitInView(QSizeF(m_frame.width(), m_frame.height()), QSizeF(size()));
    m_fitPending = false;
    m_userZoomed = false;
    update();
}

void FrameView::zoomBy(double factor) {
    // Fit first, so the zoom starts from the fitted view rather than from a view made for another
    // size.
    if (m_fitPending)
        fitToWindow();
    m_view = zoomedAbout(m_view, factor, QPointF(width() / 2.0, height() / 2.0));
    m_userZoomed = true;
    update();
}

void FrameView::refreshImage() {
    // The factor comes from the current zoom. The image is rebuilt only when the factor changed or
    // the image was reset.
    const int factor = m_view.poolingFactor();
    if (factor == m_imageFactor && !m_image.isNull())
        return;
    // Pooling only when zoomed out: the largest sample of each block is
    // shown, so a photon in a sparse frame never falls between screen pixels.
    m_image = factor > 1 ? displayImage(maxPooled(m_frame, factor), m_settings)
                         : displayImage(m_frame, m_settings);
    m_imageFactor = factor;
}

void FrameView::paintEvent(QPaintEvent*) {
    if (m_frame.isEmpty())
        return;
    if (m_fitPending)
        fitToWindow();
    refreshImage();
    QPainter painter(this);
    // The pooled image is stretched over the whole frame's rectangle, so each of its pixels covers
    // a block of frame pixels.
    const QRectF target(m_view.toScreen(QPointF(0, 0)),
                        m_view.toScreen(QPointF(m_frame.width(), m_frame.height())));
    painter.drawImage(target, m_image);

    painter.setRenderHint(QPainter::Antialiasing);
    // Overlay geometry is in frame points and is mapped to the screen through the current view.
    auto screen = [this](const QPolygonF& points) {
        QPolygonF out;
        out.reserve(points.size());
        for (const QPointF& p : points)
            out << m_view.toScreen(p);
        return out;
    };
    auto drawMarks = [&](const QPolygonF& points, QColor colour) {
        painter.setPen(QPen(colour, 1.5));
        for (const QPointF& p : screen(points))
            painter.drawEllipse(p, 2.5, 2.5);
    };
    drawMarks(m_overlay.usedTrace, QColor(0, 200, 255));
    drawMarks(m_overlay.rejectedTrace, QColor(255, 60, 60));
    painter.setPen(QPen(QColor(255, 170, 0), 2));
    painter.drawPolyline(screen(m_overlay.fittedCurve));
    for (const QPolygonF& curve : m_overlay.moreCurves)
        painter.drawPolyline(screen(curve));
    if (!m_overlay.selection.isEmpty()) {
        painter.setPen(QPen(Qt::white, 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(m_view.toScreen(m_overlay.selection.topLeft()),
                                m_view.toScreen(m_overlay.selection.bottomRight())));
    }
    if (m_drag == Drag::Select) {
        painter.setPen(QPen(Qt::yellow, 1, Qt::DashLine));
        // The drag rectangle is already in widget coordinates, so it is drawn without mapping.
        painter.drawRect(QRectF(m_dragStart, m_dragLast));
    }
}

// Until the user zooms or pans, the frame keeps filling the view.
void FrameView::resizeEvent(QResizeEvent*) {
    if (!m_userZoomed)
        m_fitPending = true;
    update();
}

void FrameView::wheelEvent(QWheelEvent* event) {
    if (m_frame.isEmpty())
        return;
    if (m_fitPending)
        fitToWindow();
    // 120 units per wheel notch. One notch forward zooms by 1.25, one back by 0.8, about the
    // pointer.
    const double steps = event->angleDelta().y() / 120.0;
    m_view = zoomedAbout(m_view, std::pow(1.25, steps), event->position());
    m_userZoomed = true;
    update();
    event->accept();
}

// Corners in frame coordinates are floored to pixels and clamped. A drag past the frame's edge
// therefore stops at the border row or column, and both corners are inclusive.
QRect FrameView::pixelRectBetween(QPointF a, QPointF b) const {
    const QPointF p = m_view.toFrame(a), q = m_view.toFrame(b);
    const int left = std::clamp(int(std::floor(std::min(p.x(), q.x()))), 0, m_frame.width() - 1);
    const int right = std::clamp(int(std::floor(std::max(p.x(), q.x()))), 0, m_frame.width() - 1);
    const int top = std::clamp(int(std::floor(std::min(p.y(), q.y()))), 0, m_frame.height() - 1);
    const int bottom = std::clamp(int(std::floor(std::max(p.y(), q.y()))), 0, m_frame.height() - 1);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void FrameView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_frame.isEmpty())
        return;
    // Shift held picks a rectangle; otherwise the drag pans.
    m_drag = event->modifiers() & Qt::ShiftModifier ? Drag::Select : Drag::Pan;
    m_dragStart = m_dragLast = event->position();
}

void FrameView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = m_view.toFrame(event->position());
    const QPoint pixel(int(std::floor(at.x())), int(std::floor(at.y())));
    const bool inside = pixel.x() >= 0 && pixel.y() >= 0 && pixel.x() < m_frame.width() &&
                        pixel.y() < m_frame.height();
    // Emitted on every move, dragging or not; (-1, -1) is emitted off the frame.
    emit pointerAt(inside ? pixel : QPoint(-1, -1));
    if (m_drag == Drag::Pan) {
        // Pans by the screen distance since the last event, not since the press.
        m_view = panned(m_view, event->position() - m_dragLast);
        m_userZoomed = true;
        update();
    }
    m_dragLast = event->position();
    if (m_drag == Drag::Select)
        update();
}

void FrameView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const Drag drag = std::exchange(m_drag, Drag::None);
    // Drags shorter than 3 pixels (Manhattan distance) count as clicks and choose nothing.
    if (drag == Drag::Select && (event->position() - m_dragStart).manhattanLength() >= 3)
        emit rectangleChosen(pixelRectBetween(m_dragStart, event->position()));
    update();
}

} // namespace rowshift
