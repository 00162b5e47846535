#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

namespace rowshift {

// A small line plot: curves over one x axis, scaled together, with a
// title, a legend and the x axis's label. Enough for spectra, drifts and
// residuals; drawn with QPainter.
struct PlotCurve {
    QString name;
    std::vector<double> x, y;
    QColor colour;
    bool points = false; // marks instead of a line
};

class PlotView : public QWidget {
    Q_OBJECT
public:
    explicit PlotView(QWidget* parent = nullptr);

    void setCurves(std::vector<PlotCurve> curves, const QString& title, const QString& xLabel);
    const std::vector<PlotCurve>& curves() const { return m_curves; }
    const QString& title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<PlotCurve> m_curves;
    QString m_title, m_xLabel;
};

} // namespace rowshift
