/*
 * Builds a panel of three plots, the shown frame's column sums on the left and, on the right under
 * a row of controls, the spectrum of all frames above the drift of each frame, and turns the
 * engine's results into curves for them. The align box and the bins-per-column box hold no copy
 * elsewhere: options() reads them on each call, and any change emits optionsChanged so the owner
 * can recompute and answer with showSeries or clearSeries. showFrame touches only the left plot,
 * so frame and series views are refreshed independently.
 */
#include "frames/SpectrumPanel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <numeric>

namespace {

// A non-finite FWHM (NaN or infinity) reads "n/a"; a finite one gets two decimals, so 3.456 shows
// as 3.46.
QString fwhmText(double fwhm) {
    return std::isfinite(fwhm) ? QString::number(fwhm, 'f', 2) : QStringLiteral("n/a");
}

// X values 0, 1, …, count-1 for a curve plotted against column number; a count of 0 gives an empty
// vector.
std::vector<double> indices(std::size_t count) {
    std::vector<double> x(count);
    std::iota(x.begin(), x.end(), 0.0);
    return x;
}

} // namespace

SpectrumPanel::SpectrumPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    frameSums = new PlotView(this);
    frameSums->setObjectName(QStringLiteral("frameSums"));
    // Equal stretch with the right-hand column (3 and 3), so the two halves share the width
    // evenly.
    layout->addWidget(frameSums, 3);

    auto* seriesColumn = new QVBoxLayout;
    series = new PlotView(this);
    series->setObjectName(QStringLiteral("seriesSpectrum"));
    drift = new PlotView(this);
    drift->setObjectName(QStringLiteral("drift"));
    auto* controls = new QHBoxLayout;
    align = new QCheckBox(tr("Align frames"), this);
    align->setObjectName(QStringLiteral("align"));
    align->setChecked(true);
    oversample = new QSpinBox(this);
    oversample->setObjectName(QStringLiteral("oversample"));
    // QSpinBox starts at 0, so setting this range clamps the starting value to 1.
    oversample->setRange(1, MaxOversample);
    oversample->setPrefix(tr("bins per column: "));
    seriesNote = new QLabel(this);
    seriesNote->setObjectName(QStringLiteral("seriesNote"));
    seriesNote->setWordWrap(true);
    controls->addWidget(align);
    controls->addWidget(oversample);
    controls->addWidget(seriesNote, 1);
    seriesColumn->addLayout(controls);
    // Stretch 2 against the drift plot's 1 gives the spectrum two thirds of the column's height.
    seriesColumn->addWidget(series, 2);
    seriesColumn->addWidget(drift, 1);
    layout->addLayout(seriesColumn, 3);
    // Connected only after the boxes are set up, so setChecked and setRange above emit no
    // optionsChanged during construction.
    connect(align, &QCheckBox::toggled, this, &SpectrumPanel::optionsChanged);
    connect(oversample, &QSpinBox::valueChanged, this, &SpectrumPanel::optionsChanged);
}

SpectrumOptions SpectrumPanel::options(ShiftKind kind) const {
    SpectrumOptions options;
    options.shift.kind = kind;
    options.align = align->isChecked();
    options.oversample = oversample->value();
    return options;
}

void SpectrumPanel::showFrame(const ColumnSumComparison& sums, bool straightened) {
    std::vector<PlotCurve> curves;
    curves.push_back({tr("as recorded, FWHM %1").arg(fwhmText(sums.fwhmBefore)),
                      indices(sums.before.size()), sums.before, QColor(120, 120, 120)});
    // Without straightening only the as-recorded curve is drawn; each curve takes its x from its
    // own vector's length.
    if (straightened)
        curves.push_back({tr("straightened, FWHM %1").arg(fwhmText(sums.fwhmAfter)),
                          indices(sums.after.size()), sums.after, QColor(200, 40, 40)});
    frameSums->setCurves(std::move(curves), tr("Column sum of the frame shown"), tr("column"));
}

void SpectrumPanel::showSeries(const Spectrum& spectrum) {
    // Unlike the frame plot, x comes from spectrum.column rather than from indices, and the title
    // says "frame" instead of "all frames" when the series holds one frame.
    series->setCurves(
        {{tr("%1 frames, FWHM %2").arg(spectrum.frames.size()).arg(fwhmText(spectrum.fwhm)),
          spectrum.column, spectrum.counts, QColor(30, 90, 200)}},
        spectrum.frames.size() == 1 ? tr("Spectrum of the frame") : tr("Spectrum of all frames"),
        tr("column"));
    // One point per frame: x is the frame's index, y its drift in columns.
    PlotCurve drifts{tr("drift (columns)"), {}, {}, QColor(0, 140, 70), true};
    for (const FrameDrift& frame : spectrum.frames) {
        drifts.x.push_back(frame.index);
        drifts.y.push_back(frame.drift);
    }
    drift->setCurves({drifts}, tr("Drift of each frame"), tr("frame"));
    // An empty text when no frame correlated poorly, so an earlier note does not linger.
    seriesNote->setText(
        spectrum.poorFrames > 0
            ? tr("%1 frames correlate poorly and were added unaligned.").arg(spectrum.poorFrames)
            : QString());
}

// Empties both series plots but keeps their titles and axes, and puts the caller's reason where
// the poor-frame note would go.
void SpectrumPanel::clearSeries(const QString& why) {
    series->setCurves({}, tr("Spectrum of all frames"), tr("column"));
    drift->setCurves({}, tr("Drift of each frame"), tr("frame"));
    seriesNote->setText(why);
}
