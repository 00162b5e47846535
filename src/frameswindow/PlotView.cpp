/*
 * Draws several curves on one shared scale in a white widget. setCurves only stores the curves,
 * title and x label and schedules a repaint; paintEvent does all the work each time. It finds the
 * extent of every finite point across all curves, draws the frame, the title and the extent
 * labels, then draws each curve as a line broken at non-finite points or as dots, listing named
 * curves down the top right of the plot area.
 */
#include "frameswindow/PlotView.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 120);
    setAutoFillBackground(true);
    QPalette light = palette();
    light.setColor(QPalette::Window, Qt::white);
    setPalette(light);
}

void PlotView::setCurves(std::vector<PlotCurve> curves, const QString& title,
                         const QString& xLabel) {
    m_curves = std::move(curves);
    m_title = title;
    m_xLabel = xLabel;
    update();
}

void PlotView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics(font());
    const int line = metrics.height();
    // Leaves one text line plus margins above for the title and one below for the x label; with a
    // line of 16 px and a height of 120, the area starts at 22 and is 120 - 32 - 14 = 74 px tall.
    const QRectF area(8, line + 6, width() - 16, height() - 2 * line - 14);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(8, 2, width() - 16, line), Qt::AlignLeft, m_title);
    painter.drawText(QRectF(8, height() - line - 2, width() - 16, line), Qt::AlignRight, m_xLabel);

    // Starting from the infinities lets the first finite point set both ends; pairs past the
    // shorter of x and y are skipped here and when drawing.
    double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin;
    double yMin = xMin, yMax = -xMin;
    for (const PlotCurve& curve : m_curves)
        for (std::size_t i = 0; i < std::min(curve.x.size(), curve.y.size()); ++i)
            if (std::isfinite(curve.x[i]) && std::isfinite(curve.y[i])) {
                xMin = std::min(xMin, curve.x[i]);
                xMax = std::max(xMax, curve.x[i]);
                yMin = std::min(yMin, curve.y[i]);
                yMax = std::max(yMax, curve.y[i]);
            }
    painter.setPen(QColor(150, 150, 150));
    painter.drawRect(area);
    // With no finite point, xMin stays +inf and xMax -inf, so only the frame and texts are drawn.
    if (!(xMax >= xMin))
        return;
    // A single x or a flat curve would divide by zero in the mapping below; widening the span by
    // one puts such points on the left or bottom edge, e.g. all y = 5 gives 5 to 6 with the points
    // at the bottom.
    if (xMax == xMin)
        xMax = xMin + 1;
    if (yMax == yMin)
        yMax = yMin + 1;
    painter.drawText(area.adjusted(2, 0, 0, 0), Qt::AlignTop | Qt::AlignLeft,
                     QString::number(yMax, 'g', 6));
    painter.drawText(area.adjusted(2, 0, 0, 0), Qt::AlignBottom | Qt::AlignLeft,
                     QString::number(yMin, 'g', 6));
    // The x extent shares the bottom line with the x label, which is aligned right.
    painter.drawText(QRectF(8, height() - line - 2, width() - 16, line), Qt::AlignLeft,
                     QStringLiteral("%1 \u2026 %2")
                         .arg(QString::number(xMin, 'g', 6), QString::number(xMax, 'g', 6)));
    // Maps data to widget coordinates with y flipped, since pixel y grows downward; the middle of
    // the x extent lands at the centre of the area.
    auto at = [&](double x, double y) {
        return QPointF(area.left() + (x - xMin) / (xMax - xMin) * area.width(),
                       area.bottom() - (y - yMin) / (yMax - yMin) * area.height());
    };
    int legendRow = 0;
    for (const PlotCurve& curve : m_curves) {
        painter.setPen(QPen(curve.colour, 1.3));
        QPainterPath path;
        bool started = false;
        for (std::size_t i = 0; i < std::min(curve.x.size(), curve.y.size()); ++i) {
            // A non-finite point breaks the line, so the next finite point starts a new subpath
            // with moveTo.
            if (!std::isfinite(curve.x[i]) || !std::isfinite(curve.y[i])) {
                started = false;
                continue;
            }
            const QPointF p = at(curve.x[i], curve.y[i]);
            // In points mode the dots are drawn at once and the path stays empty, so drawPath adds
            // nothing.
            if (curve.points)
                painter.drawEllipse(p, 2, 2);
            else if (started)
                path.lineTo(p);
            else
                path.moveTo(p);
            started = true;
        }
        painter.drawPath(path);
        // Only named curves take a legend row, stacked one line apart from the top of the area.
        if (!curve.name.isEmpty())
            painter.drawText(
                QRectF(area.left(), area.top() + 2 + legendRow++ * line, area.width() - 4, line),
                Qt::AlignRight, curve.name);
    }
}

} // namespace rowshift
