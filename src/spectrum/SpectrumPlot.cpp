/*
 * Draws one fixed 1000 by 760 picture of a spectrum run with QPainter. The title goes at the top,
 * the spectrum panel in the upper box and the per-frame drift panel in the lower box. Both panels
 * map their data through Axes and label the frame with drawAxes. The painter is ended before the
 * image is returned, so the image is complete when the caller gets it.
 */
#include "spectrum/SpectrumPlot.h"

#include "spectrum/SpectrumExport.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace rowshift {

namespace {

// Picture size in pixels. The panel boxes in spectrumPlot are laid out against it: 110 pixels left
// for the y labels and Width - 150 wide, which leaves 40 on the right.
constexpr int Width = 1000;
constexpr int Height = 760;

// Maps data ranges onto a rectangle of the picture, y growing upwards.
struct Axes {
    QRectF box;
    double xLow, xHigh, yLow, yHigh;

    // Each value becomes its fraction of the range, and an empty or reversed range puts it in the
    // middle. For example, with xLow 0, xHigh 10 and a box from 110 that is 850 wide, x = 5 gives
    // u = 0.5 and pixel 535. v is subtracted from the bottom because pixel rows grow downwards.
    QPointF at(double x, double y) const {
        const double u = xHigh > xLow ? (x - xLow) / (xHigh - xLow) : 0.5;
        const double v = yHigh > yLow ? (y - yLow) / (yHigh - yLow) : 0.5;
        return {box.left() + u * box.width(), box.bottom() - v * box.height()};
    }
};

// Rounds to three decimals before formatting, so 1.23456 is shown as 1.235.
QString number(double value) {
    return QString::fromLatin1(decimalText(std::round(value * 1000) / 1000));
}

// The frame, the range of each axis at its ends, and the axis names.
void drawAxes(QPainter& painter, const Axes& axes, const QString& xName, const QString& yName) {
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(axes.box);
    const QRectF& b = axes.box;
    painter.drawText(QRectF(b.left() - 5, b.bottom() + 4, 150, 20), Qt::AlignLeft,
                     number(axes.xLow));
    painter.drawText(QRectF(b.right() - 145, b.bottom() + 4, 150, 20), Qt::AlignRight,
                     number(axes.xHigh));
    painter.drawText(QRectF(b.left(), b.bottom() + 4, b.width(), 20), Qt::AlignHCenter, xName);
    painter.drawText(QRectF(b.left() - 95, b.top() - 8, 90, 20), Qt::AlignRight,
                     number(axes.yHigh));
    painter.drawText(QRectF(b.left() - 95, b.bottom() - 12, 90, 20), Qt::AlignRight,
                     number(axes.yLow));
    painter.drawText(QRectF(b.left(), b.top() - 22, b.width(), 20), Qt::AlignLeft, yName);
}

// The band of one standard deviation either side of the counts: the error
// bars of thousands of bins, drawn as one shape. Bins whose error is not a
// number are drawn without a band.
QPainterPath errorBand(const Spectrum& spectrum, const std::vector<double>& x, const Axes& axes) {
    QPainterPath band;
    const std::size_t n = spectrum.counts.size();
    // An error that is NaN or infinite counts as zero, so the band pinches onto the line at that
    // bin instead of sending a NaN point into the path.
    auto errorAt = [&](std::size_t b) {
        return std::isfinite(spectrum.error[b]) ? spectrum.error[b] : 0.0;
    };
    // Traces the upper edge from left to right and then the lower edge back from right to left, so
    // one closed polygon covers every bin. The caller guarantees that counts is not empty and that
    // error is as long as counts.
    band.moveTo(axes.at(x[0], spectrum.counts[0] + errorAt(0)));
    for (std::size_t b = 1; b < n; ++b)
        band.lineTo(axes.at(x[b], spectrum.counts[b] + errorAt(b)));
    for (std::size_t b = n; b-- > 0;)
        band.lineTo(axes.at(x[b], spectrum.counts[b] - errorAt(b)));
    band.closeSubpath();
    return band;
}

// The spectrum against energy when it has an energy axis, else columns,
// with its error band.
void drawSpectrum(QPainter& painter, const Spectrum& spectrum, QRectF box) {
    if (spectrum.counts.empty())
        return;
    const bool energy = !spectrum.energy.empty();
    const std::vector<double>& x = energy ? spectrum.energy : spectrum.column;
    auto xOf = [&](double column) {
        // Turns a column into energy only when there is an energy axis; dispersion is dereferenced
        // only then. For example, column 120 with zero at 100 and dispersion 0.05 gives 1.0.
        return energy ? (column - spectrum.zeroColumn) * *spectrum.dispersion : column;
    };
    const auto [low, high] = std::minmax_element(spectrum.counts.begin(), spectrum.counts.end());
    // The x range is taken from both ends, so a decreasing energy axis also works. The y range
    // always includes zero and leaves 5% headroom, so a maximum of 200 gives a top of 210. With no
    // positive count the top is 1.
    const Axes axes{box, std::min(x.front(), x.back()), std::max(x.front(), x.back()),
                    std::min(0.0, *low), *high > 0 ? *high * 1.05 : 1.0};
    drawAxes(painter, axes, energy ? QStringLiteral("energy") : QStringLiteral("column"),
             QStringLiteral("counts"));
    QPainterPath line;
    line.moveTo(axes.at(x[0], spectrum.counts[0]));
    for (std::size_t b = 1; b < spectrum.counts.size(); ++b)
        line.lineTo(axes.at(x[b], spectrum.counts[b]));
    // Clipping keeps the band, the line and the peak marker inside the box. It is switched off
    // again before the caption, which sits above the box.
    painter.setClipRect(box);
    // The band is drawn only when there is one error per bin, and before the line so the line
    // stays on top.
    if (spectrum.error.size() == spectrum.counts.size()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(20, 60, 160, 60));
        painter.drawPath(errorBand(spectrum, x, axes));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(20, 60, 160), 1.5));
    painter.drawPath(line);
    // The dashed peak marker spans the whole y range, and it is skipped when no peak was found.
    if (std::isfinite(spectrum.peakColumn)) {
        painter.setPen(QPen(QColor(200, 40, 40), 1, Qt::DashLine));
        const double peak = xOf(spectrum.peakColumn);
        painter.drawLine(axes.at(peak, axes.yLow), axes.at(peak, axes.yHigh));
    }
    painter.setClipping(false);
    painter.setPen(Qt::black);
    const QString fwhm =
        std::isfinite(spectrum.fwhm) ? number(spectrum.fwhm) : QStringLiteral("not measured");
    const QString caption =
        energy ? QStringLiteral("peak at %1, FWHM %2 columns, zero at column %3")
                     .arg(number(xOf(spectrum.peakColumn)), fwhm, number(spectrum.zeroColumn))
               : QStringLiteral("peak at column %1, FWHM %2 columns")
                     .arg(number(spectrum.peakColumn), fwhm);
    painter.drawText(QRectF(box.right() - 500, box.top() - 22, 500, 20), Qt::AlignRight, caption);
}

// Any status not named here is drawn grey.
QColor statusColour(const QString& status) {
    if (status == DriftStatus::Reference)
        return Qt::black;
    if (status == DriftStatus::Aligned)
        return QColor(20, 60, 160);
    if (status == DriftStatus::Poor || status == DriftStatus::Beyond ||
        status == DriftStatus::Ambiguous)
        return QColor(200, 40, 40);
    return Qt::gray;
}

void drawDrifts(QPainter& painter, const Spectrum& spectrum, QRectF box) {
    // The drift range is symmetric about zero, at least ±0.5 columns, and 10% beyond the largest
    // finite drift; a drift of -2 gives ±2.2. Frames whose drift is not finite do not widen it.
    double reach = 0.5;
    for (const FrameDrift& frame : spectrum.frames)
        if (std::isfinite(frame.drift))
            reach = std::max(reach, std::abs(frame.drift) * 1.1);
    // With a single frame, last is 1, so the x range stays 0 to 1.
    const double last = std::max(1.0, double(spectrum.frames.size()) - 1);
    const Axes axes{box, 0, last, -reach, reach};
    drawAxes(painter, axes, QStringLiteral("frame"), QStringLiteral("drift (columns)"));
    painter.setPen(QPen(Qt::lightGray, 1));
    painter.drawLine(axes.at(0, 0), axes.at(last, 0));
    // Points only while they stay apart; a long series becomes a line.
    const double radius = std::clamp(box.width() / (4 * (last + 1)), 0.0, 3.0);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const FrameDrift& frame : spectrum.frames) {
        if (!std::isfinite(frame.drift))
            continue;
        const QColor colour = statusColour(frame.status);
        painter.setPen(QPen(colour, 1));
        painter.setBrush(colour);
        // Placed by the frame's own index, not by its position in the list.
        const QPointF at = axes.at(frame.index, frame.drift);
        if (radius >= 1)
            painter.drawEllipse(at, radius, radius);
        else
            painter.drawPoint(at);
    }
}

} // namespace

QImage spectrumPlot(const Spectrum& spectrum, const QString& title) {
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(0, 6, Width, 24), Qt::AlignHCenter, title);
    drawSpectrum(painter, spectrum, QRectF(110, 70, Width - 150, 380));
    drawDrifts(painter, spectrum, QRectF(110, 530, Width - 150, 180));
    painter.end();
    return image;
}

} // namespace rowshift
