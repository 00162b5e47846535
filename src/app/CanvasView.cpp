/*
 * Paints the canvas's image layer, and its overlay when that is not empty, offset by Border inside
 * a sunken panel. Mouse input is reported through signals as logical coordinates.
 */
#include "app/CanvasView.h"

#include "canvas/Canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <qdrawutil.h>

#include <cmath>

namespace rowshift {

CanvasView::CanvasView(Canvas& canvas, QWidget* parent) : QWidget(parent), m_canvas(canvas) {
    // With this attribute, Qt does not erase the background before each paint event.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize CanvasView::sizeHint() const {
    return QSize(Canvas::Size + 2 * Border, Canvas::Size + 2 * Border);
}

QPointF CanvasView::logicalPosition(QPointF widgetPosition) const {
    // Floor differs from truncation for negative positions. For example, x = -0.5 gives column -3
    // here, while truncation would give -2, which is one column too far right.
    const int column = int(std::floor(widgetPosition.x())) - Border;
    const int row = int(std::floor(widgetPosition.y())) - Border;
    const CanvasScale& scale = m_canvas.scale();
    return QPointF(scale.logicalX(column), scale.logicalY(row));
}

void CanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    qDrawWinPanel(&painter, rect(), palette(), /*sunken=*/true);
    painter.drawImage(Border, Border, m_canvas.imageLayer());
    if (!m_canvas.overlayIsEmpty())
        painter.drawImage(Border, Border, m_canvas.overlay());
}

// Every mouse button does the same; modifiers are ignored.
void CanvasView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = logicalPosition(event->position());
    emit pressed(float(p.x()), float(p.y()));
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = logicalPosition(event->position());
    emit moved(float(p.x()), float(p.y()));
}

// A release carries no position because ending a drag needs none.
void CanvasView::mouseReleaseEvent(QMouseEvent*) {
    emit released();
}

} // namespace rowshift
