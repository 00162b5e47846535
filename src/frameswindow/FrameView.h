#pragma once

#include "frame/Frame.h"
#include "frameswindow/FrameDisplay.h"
#include "frameswindow/ViewTransform.h"

#include <QImage>
#include <QPolygonF>
#include <QRectF>
#include <QWidget>

#include <vector>

namespace rowshift {

// What is drawn over the frame, in frame points (pixel (j, r) covers
// [j, j+1) x [r, r+1), row 0 at the top).
struct FrameOverlay {
    QPolygonF usedTrace;     // measured positions the fit kept
    QPolygonF rejectedTrace; // and those it rejected
    QPolygonF fittedCurve;
    // A field calibration: the model's curve for every further line it was
    // fitted to (fittedCurve holds the first).
    std::vector<QPolygonF> moreCurves;
    QRectF selection; // the columns and rows chosen; empty for none
};

// The frame, whole and at its own depth, zoomed and panned; the display
// settings map its samples to colours. Wheel zooms about the pointer, a
// left drag pans, a Shift+left drag chooses a rectangle of pixels.
class FrameView : public QWidget {
    Q_OBJECT
public:
    explicit FrameView(QWidget* parent = nullptr);

    void setFrame(Frame frame);
    const Frame& frame() const { return m_frame; }
    void setDisplay(const DisplaySettings& settings);
    void setOverlay(FrameOverlay overlay);
    const FrameOverlay& overlay() const { return m_overlay; }

    const ViewTransform& transform() const { return m_view; }
    void fitToWindow();
    void zoomBy(double factor); // about the view's centre

    // The image last drawn (the pooled frame in display colours), for tests.
    const QImage& displayed() const { return m_image; }

signals:
    // The pixel under the pointer, or (-1, -1) when it is off the frame.
    void pointerAt(QPoint pixel);
    // A rectangle of whole pixels chosen by Shift+drag.
    void rectangleChosen(QRect pixels);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refreshImage();
    QRect pixelRectBetween(QPointF a, QPointF b) const;

    Frame m_frame;
    DisplaySettings m_settings;
    FrameOverlay m_overlay;
    ViewTransform m_view;
    bool m_fitPending = true;
    bool m_userZoomed = false; // zoomed or panned since the last fit
    QImage m_image;
    int m_imageFactor = 0; // the pooling factor of m_image; 0: to be made
    enum class Drag { None, Pan, Select } m_drag = Drag::None;
    QPointF m_dragStart, m_dragLast;
};

} // namespace rowshift
