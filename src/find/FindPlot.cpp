/*
 * Draws one figure of a find result: the measured frame in grey with its masked pixels, trace
 * points and fitted curves; the residuals beside it; and the column sums below. findPlot picks the
 * frame as find measured it and builds one FrameView, which maps (x, y) into the figure. It passes
 * that view to both drawFrame and drawResiduals, so a residual sits at the same height as its
 * trace point. drawProfiles works only in the column sums' own column numbers and needs no view.
 * Each panel paints over what came before it, so the grey image is drawn first and marks go over
 * it.
 */
#include "find/FindPlot.h"

#include "imageops/FrameTranspose.h"
#include "stats/ProfileStats.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace rowshift {

namespace {

// Fixed layout in figure pixels: the frame is scaled into FrameArea, the residual panel is placed
// 60 px right of the drawn frame and ResidualWidth wide (at most 60 + 520 + 60 + 250 = 890 of
// 960), and the profiles fill ProfileArea below.
constexpr int FigureWidth = 960;
constexpr int FigureHeight = 720;
constexpr QRect FrameArea{60, 40, 520, 400};
constexpr QRect ProfileArea{60, 500, 860, 180};
constexpr int ResidualWidth = 250;

const QColor UsedColour{0x1b, 0x9e, 0x3e};
const QColor RejectedColour{0xd6, 0x27, 0x28};
const QColor CurveColour{0xff, 0x8c, 0x00};
const QColor BeforeColour{0x88, 0x88, 0x88};
const QColor WholeColour{0x1f, 0x5f, 0xbf};
// The same orange as CurveColour, so the linear column sum matches the fitted curve it comes from.
const QColor LinearColour{0xff, 0x8c, 0x00};
const QColor MaskedColour{0xd0, 0x30, 0xd0};

// The frame as 8-bit grey, stretched between the 1st and the 99th
// percentile of its good samples so that a faint feature shows (a masked
// pixel far brighter than the rest neither sets the scale nor shows).
QImage greyImage(const Frame& frame, const PixelMask& mask) {
    // Samples that are not finite become 0, both for the stretch and for display.
    std::vector<double> values(frame.sampleCount());
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        const auto samples = frame.samples<T>();
        std::transform(samples.begin(), samples.end(), values.begin(),
                       [](T v) { return std::isfinite(double(v)) ? double(v) : 0.0; });
    });
    std::vector<double> sorted;
    sorted.reserve(values.size());
    // Sample i lies at column i % width and row i / width; only unmasked samples enter the
    // percentiles.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!mask.any() ||
            !mask.masked(int(i % std::size_t(frame.width())), int(i / std::size_t(frame.width()))))
            sorted.push_back(values[i]);
    // If every sample is masked, the stretch falls back to all of them.
    if (sorted.empty())
        sorted = values;
    // With 10 000 samples this is index 100 for black and 10 000 − 1 − 100 = 9899 for white, the
    // 1st and 99th percentiles.
    const auto low = sorted.begin() + std::ptrdiff_t(sorted.size() / 100);
    std::nth_element(sorted.begin(), low, sorted.end());
    // Black is read before the second nth_element, which reorders the vector and may move this
    // element.
    const double black = *low;
    const auto high = sorted.begin() + std::ptrdiff_t(sorted.size() - 1 - sorted.size() / 100);
    std::nth_element(sorted.begin(), high, sorted.end());
    // Raising white above black keeps the division below finite on a flat frame.
    const double white = std::max(*high, black + 1e-12);
    QImage image(frame.width(), frame.height(), QImage::Format_Grayscale8);
    for (int r = 0; r < frame.height(); ++r) {
        uchar* line = image.scanLine(r);
        for (int j = 0; j < frame.width(); ++j) {
            // Sample row r lands on image row r, counted from the top; the view's at() puts that
            // row at y = height − 1 − r, the conversion drawMasked uses too.
            const double v = values[std::size_t(r) * std::size_t(frame.width()) + std::size_t(j)];
            // Values below black give 0 and values above white give 255.
            line[j] = uchar(std::clamp(255 * (v - black) / (white - black), 0.0, 255.0));
        }
    }
    return image;
}

// Where the frame is drawn, and the mapping of (x, y) onto it.
struct FrameView {
    QRectF rect;
    double scale = 1;
    int height = 1;

    // Points land on pixel centres (x + 0.5), with y flipped so that y = 0 is the bottom row; with
    // height 100 and scale 4, y = 0 maps to top + 398 and y = 99 to top + 2.
    QPointF at(double x, double y) const {
        return {rect.left() + (x + 0.5) * scale, rect.top() + (height - 1 - y + 0.5) * scale};
    }
    double rowAt(double y) const { return at(0, y).y(); }
};

FrameView frameView(const Frame& frame) {
    // One scale for both axes keeps pixels square: a 1040 × 200 frame gets min(0.5, 2) = 0.5 and
    // is drawn 520 × 100, anchored at FrameArea's top-left corner.
    const double scale = std::min(double(FrameArea.width()) / frame.width(),
                                  double(FrameArea.height()) / frame.height());
    return {
        QRectF(FrameArea.left(), FrameArea.top(), frame.width() * scale, frame.height() * scale),
        scale, frame.height()};
}

// The masked pixels, in magenta: a dot each (at least a pixel of the
// figure, so that a single hot pixel of a large frame shows).
void drawMasked(QPainter& painter, const PixelMask& mask, const FrameView& view) {
    if (!mask.any())
        return;
    painter.setPen(Qt::NoPen);
    painter.setBrush(MaskedColour);
    // Dots are at least 1.5 figure pixels even when the frame is scaled down.
    const double size = std::max(view.scale, 1.5);
    for (int r = 0; r < mask.height(); ++r) {
        // Rows with no masked pixel are skipped without testing each column.
        if (!mask.rowHasMasked(r))
            continue;
        for (int x = 0; x < mask.width(); ++x)
            if (mask.masked(x, r)) {
                // Mask rows count from the top of the image, so row r is drawn at y = height − 1 −
                // r.
                const QPointF centre = view.at(x, view.height - 1 - r);
                painter.drawRect(QRectF(centre - QPointF(size / 2, size / 2), QSizeF(size, size)));
            }
    }
}

void drawCross(QPainter& painter, QPointF centre, double size) {
    painter.drawLine(centre + QPointF(-size, -size), centre + QPointF(size, size));
    painter.drawLine(centre + QPointF(-size, size), centre + QPointF(size, -size));
}

// Every line traced for a field, and where the field puts it (the model's
// curve through each line's column); for one curve, the other lines' traces
// alone.
void drawLines(QPainter& painter, const Frame& frame, const FindResult& result,
               const FrameView& view) {
    const Calibration& calibration = result.calibration;
    for (const FoundLine& line : result.report.lines) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(UsedColour);
        // Only used points are drawn for these lines; their rejected points are not marked.
        for (const TracePoint& point : line.trace)
            if (point.used)
                painter.drawEllipse(view.at(point.x, point.y), 1.2, 1.2);
        // With a single curve, drawFrame draws the curve, so only the dots are drawn here.
        if (!calibration.variesAlongRows())
            continue;
        QPainterPath curve;
        for (int y = 0; y < frame.height(); ++y) {
            // Each row's point is the line's column moved by the field's shift at that column and
            // row.
            const QPointF p = view.at(line.column + calibration.shiftAt(line.column, y), y);
            y == 0 ? curve.moveTo(p) : curve.lineTo(p);
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(CurveColour, 1.5));
        painter.drawPath(curve);
    }
}

void drawFrame(QPainter& painter, const Frame& frame, const FindResult& result,
               const FrameView& view) {
    // The grey image is rebuilt from the frame on every call.
    painter.drawImage(view.rect, greyImage(frame, result.mask));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(view.rect);
    drawMasked(painter, result.mask, view);
    const FindReport& report = result.report;
    for (const TracePoint& point : report.trace) {
        const QPointF p = view.at(point.x, point.y);
        if (point.used) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(UsedColour);
            painter.drawEllipse(p, 1.6, 1.6);
        } else {
            painter.setPen(QPen(RejectedColour, 1.5));
            drawCross(painter, p, 3);
        }
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(CurveColour, 1.5));
    const Calibration& calibration = result.calibration;
    // A field's curves are drawn per line in drawLines; only the single curve is drawn here, moved
    // onto the column it straightens onto.
    if (!calibration.variesAlongRows()) {
        QPainterPath curve;
        const double onto = calibration.line.intercept + calibration.zeroOffset;
        for (int y = 0; y < frame.height(); ++y) {
            const QPointF p = view.at(calibration.shiftAt(y) + onto, y);
            y == 0 ? curve.moveTo(p) : curve.lineTo(p);
        }
        painter.drawPath(curve);
    }
    drawLines(painter, frame, result, view);
    painter.setPen(Qt::black);
    // Two lines centred under the view, as wide as they need: a tall
    // frame's view is narrower than the caption.
    const QString caption =
        QStringLiteral("frame %1 × %2%3\ntrace (green), rejected (red), fit (orange)%4")
            .arg(frame.width())
            .arg(frame.height())
            .arg(report.transposed ? QStringLiteral(", transposed") : QString(),
                 result.mask.any() ? QStringLiteral(", masked (magenta)") : QString());
    // The text is measured in a 10 000 px wide box so that it does not wrap, and the caption box
    // is the wider of the view and the text plus 8 px.
    const double captionWidth = std::max(
        view.rect.width(),
        double(painter.fontMetrics().boundingRect(QRect(0, 0, 10000, 100), 0, caption).width()) +
            8);
    // Keeps the caption at least 2 px inside the figure's left edge.
    const double captionLeft = std::max(2.0, view.rect.center().x() - captionWidth / 2);
    painter.drawText(QRectF(captionLeft, view.rect.bottom() + 4, captionWidth, 34),
                     Qt::AlignHCenter | Qt::AlignTop, caption);
    // Row labels sit left of the view at the top row (height − 1) and at the bottom row (0).
    painter.drawText(QRectF(0, view.rowAt(frame.height() - 1) - 8, view.rect.left() - 4, 16),
                     Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("y %1").arg(frame.height() - 1));
    painter.drawText(QRectF(0, view.rowAt(0) - 8, view.rect.left() - 4, 16),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("y 0"));
}

void drawResiduals(QPainter& painter, const FindReport& report, const FrameView& view) {
    // The same top and height as the drawn frame, so rowAt(y) places each residual level with its
    // trace point.
    const QRectF area(view.rect.right() + 60, view.rect.top(), ResidualWidth, view.rect.height());
    // The half-width of the axis: at least 3 × rms and 0.05 px, widened to the largest used
    // residual, plus 10 %; rms 0.1 with a largest used residual of 0.5 gives 0.55.
    double limit = std::max(3 * report.rms, 0.05);
    for (std::size_t i = 0; i < report.trace.size(); ++i)
        if (report.trace[i].used)
            limit = std::max(limit, std::abs(report.residuals[i]));
    limit *= 1.1;
    auto at = [&](double residual, double y) {
        return QPointF(area.center().x() + residual / limit * area.width() / 2, view.rowAt(y));
    };
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);
    painter.setPen(QPen(QColor(0xbb, 0xbb, 0xbb), 1, Qt::DashLine));
    painter.drawLine(QPointF(area.center().x(), area.top()),
                     QPointF(area.center().x(), area.bottom()));
    for (std::size_t i = 0; i < report.trace.size(); ++i) {
        const TracePoint& point = report.trace[i];
        // Rejected residuals beyond the limit are drawn at the panel's edge.
        const double residual = std::clamp(report.residuals[i], -limit, limit);
        if (point.used) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(UsedColour);
            painter.drawEllipse(at(residual, point.y), 1.6, 1.6);
        } else {
            painter.setPen(QPen(RejectedColour, 1.5));
            drawCross(painter, at(residual, point.y), 3);
        }
    }
    painter.setPen(Qt::black);
    // Two significant digits, for the end labels of the axis.
    const QString limitText = QString::number(limit, 'g', 2);
    painter.drawText(QRectF(area.left() - 30, area.bottom() + 2, 60, 16), Qt::AlignCenter,
                     QStringLiteral("−") + limitText);
    painter.drawText(QRectF(area.right() - 30, area.bottom() + 2, 60, 16), Qt::AlignCenter,
                     limitText);
    painter.drawText(QRectF(area.left(), area.bottom() + 18, area.width(), 16), Qt::AlignCenter,
                     QStringLiteral("residual (px), rms %1, order %2")
                         .arg(QString::number(report.rms, 'f', 3))
                         .arg(report.order));
}

QString widthText(double fwhm) {
    // A width that could not be measured is shown as a dash.
    return std::isfinite(fwhm) ? QString::number(fwhm, 'f', 2) + QStringLiteral(" px")
                               : QStringLiteral("–");
}

void drawProfiles(QPainter& painter, const FindResult& result) {
    const FindReport& report = result.report;
    // Without the before sum there is nothing to compare, so the profile panel is left out.
    if (report.columnSumBefore.empty())
        return;
    // The columns around the feature, before and after.
    double lowest = report.featureX, highest = report.featureX;
    for (const TracePoint& point : report.trace) {
        lowest = std::min(lowest, point.x);
        highest = std::max(highest, point.x);
    }
    // Where the line is straightened onto: for a field, its own column.
    double onto = result.calibration.line.intercept + result.calibration.zeroOffset;
    // For a field, the line whose column is nearest the feature column.
    if (result.calibration.variesAlongRows() && !report.lines.empty())
        onto = std::min_element(report.lines.begin(), report.lines.end(),
                                [&](const FoundLine& a, const FoundLine& b) {
                                    return std::abs(a.column - report.featureX) <
                                           std::abs(b.column - report.featureX);
                                })
                   ->column;
    lowest = std::min(lowest, onto);
    highest = std::max(highest, onto);
    const int width = int(report.columnSumBefore.size());
    // Clamped to the sums' columns before the margin is added.
    lowest = std::clamp(lowest, 0.0, width - 1.0);
    highest = std::clamp(highest, 0.0, width - 1.0);
    // At least 15 columns or half the span on each side: a span of 100..140 gives a margin of 20
    // and columns 80..160.
    const double margin = std::max(15.0, (highest - lowest) / 2);
    const int from = std::clamp(int(lowest - margin), 0, width - 1);
    // to is never below from, so the range has at least one column.
    const int to = std::clamp(int(std::ceil(highest + margin)), from, width - 1);

    // A dark feature is flipped so that it plots upward, like a bright one.
    const double sign = report.bright ? 1 : -1;
    const double background = medianOf(report.columnSumBefore);
    // The tallest excursion above the median of the before sum, over all three sums, sets the full
    // height; the floor avoids division by zero.
    double top = 1e-12;
    for (const auto* sums :
         {&report.columnSumBefore, &report.columnSumWhole, &report.columnSumLinear})
        for (int j = from; j <= to && j < int(sums->size()); ++j)
            top = std::max(top, sign * ((*sums)[std::size_t(j)] - background));
    const QRectF area = ProfileArea;
    auto at = [&](double column, double value) {
        // Values run from −0.1 (bottom) to 1 (top) of the area; anything outside is clamped to the
        // edge.
        const double share = std::clamp(sign * (value - background) / top, -0.1, 1.0);
        // max(to − from, 1) keeps a one-column range from dividing by zero.
        return QPointF(area.left() + (column - from) / std::max(to - from, 1) * area.width(),
                       area.bottom() - (share + 0.1) / 1.1 * area.height());
    };
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);
    struct Curve {
        const std::vector<double>* sums;
        QColor colour;
        QString label;
    };
    const Curve curves[] = {
        {&report.columnSumBefore, BeforeColour,
         QStringLiteral("before: FWHM %1").arg(widthText(report.fwhm.before))},
        {&report.columnSumWhole, WholeColour,
         QStringLiteral("whole: FWHM %1").arg(widthText(report.fwhm.whole))},
        {&report.columnSumLinear, LinearColour,
         QStringLiteral("linear: FWHM %1").arg(widthText(report.fwhm.linear))},
    };
    // Legend rows count only the sums drawn, 18 px apart, at the panel's top right.
    int legendRow = 0;
    for (const Curve& curve : curves) {
        if (curve.sums->empty())
            continue;
        QPainterPath path;
        for (int j = from; j <= to; ++j) {
            const QPointF p = at(j, (*curve.sums)[std::size_t(j)]);
            j == from ? path.moveTo(p) : path.lineTo(p);
        }
        painter.setPen(QPen(curve.colour, 1.5));
        painter.drawPath(path);
        const QPointF legend(area.right() - 200, area.top() + 18 + 18 * legendRow++);
        painter.drawLine(legend + QPointF(0, -4), legend + QPointF(24, -4));
        painter.setPen(Qt::black);
        painter.drawText(legend + QPointF(30, 0), curve.label);
    }
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left() - 30, area.bottom() + 2, 60, 16), Qt::AlignCenter,
                     QString::number(from));
    painter.drawText(QRectF(area.right() - 30, area.bottom() + 2, 60, 16), Qt::AlignCenter,
                     QString::number(to));
    painter.drawText(QRectF(area.left(), area.bottom() + 2, area.width(), 16), Qt::AlignCenter,
                     QStringLiteral("column sum over rows %1..%2, by column (%3 feature)")
                         .arg(report.rows.from)
                         .arg(report.rows.to)
                         .arg(featureKindName(report.bright)));
}

} // namespace

QImage findPlot(const Frame& recorded, const FindResult& result, const QString& title) {
    QImage figure(FigureWidth, FigureHeight, QImage::Format_RGB32);
    figure.fill(Qt::white);
    // An empty frame gives a blank white figure.
    if (recorded.isEmpty())
        return figure;
    // The frame as it was measured: turned when the line runs left to right,
    // so that the trace lies on it.
    const Frame turned = result.report.transposed ? transposedFrame(recorded) : Frame();
    const Frame& frame = result.report.transposed ? turned : recorded;
    QPainter painter(&figure);
    painter.setRenderHint(QPainter::Antialiasing);
    // The font is set before any text is drawn, so every label uses it.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    painter.setFont(font);
    painter.drawText(QRectF(0, 8, FigureWidth, 20), Qt::AlignCenter, title);
    const FrameView view = frameView(frame);
    drawFrame(painter, frame, result, view);
    // Shares the frame's view so that rows line up across the two panels.
    drawResiduals(painter, result.report, view);
    drawProfiles(painter, result);
    return figure;
}

} // namespace rowshift
