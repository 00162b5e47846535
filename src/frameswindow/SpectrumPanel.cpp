/*
 * Builds the panel below the frame, with the frame's column-sum plot on the left and, on the
 * right, the series controls above the series spectrum and the drift of each frame. Each toggle,
 * spin or finished edit emits optionsChanged, and the window then reads options(). options()
 * checks the text fields through optionsError() and takes dispersion, zero and align columns only
 * when all of them read. showFrame and showSeries fill the plots, drawing against energy when a
 * dispersion is set and a zero can be placed, and against columns otherwise. clearSeries empties
 * the series plots and shows the reason in their place.
 */
#include "frameswindow/SpectrumPanel.h"

#include "frameswindow/RangeText.h"
#include "spectrum/EnergyAxis.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>
#include <numeric>
#include <optional>

namespace rowshift {

namespace {

// Two decimals, or "n/a" for a width that is NaN or infinite.
QString fwhmText(double fwhm) {
    return std::isfinite(fwhm) ? QString::number(fwhm, 'f', 2) : QStringLiteral("n/a");
}

// The column axis: count 3 gives {0, 1, 2}.
std::vector<double> indices(std::size_t count) {
    std::vector<double> x(count);
    std::iota(x.begin(), x.end(), 0.0);
    return x;
}

// A number typed in a field, in the C locale as the command line reads it;
// nothing for an empty field or one that is not a finite number.
std::optional<double> numberIn(const QLineEdit* field) {
    bool ok = false;
    // The C locale is used, so the decimal point is '.' whatever the user's locale.
    const double value = QLocale::c().toDouble(field->text().trimmed(), &ok);
    // A value that parses but is not finite gives nothing as well.
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

} // namespace

SpectrumPanel::SpectrumPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    frameSums = new PlotView(this);
    frameSums->setObjectName(QStringLiteral("frameSums"));
    // The frame sums take 3 of the 6 stretch parts and the series column takes the other 3.
    layout->addWidget(frameSums, 3);

    auto* seriesColumn = new QVBoxLayout;
    series = new PlotView(this);
    series->setObjectName(QStringLiteral("seriesSpectrum"));
    drift = new PlotView(this);
    drift->setObjectName(QStringLiteral("drift"));
    auto* controls = new QHBoxLayout;
    align = new QCheckBox(tr("Align frames"), this);
    align->setObjectName(QStringLiteral("align"));
    // Frames are aligned by default.
    align->setChecked(true);
    oversample = new QSpinBox(this);
    oversample->setObjectName(QStringLiteral("oversample"));
    oversample->setRange(1, MaxOversample);
    oversample->setPrefix(tr("bins per column: "));
    seriesNote = new QLabel(this);
    seriesNote->setObjectName(QStringLiteral("seriesNote"));
    seriesNote->setWordWrap(true);
    controls->addWidget(align);
    controls->addWidget(oversample);
    dispersion = new QLineEdit(this);
    dispersion->setObjectName(QStringLiteral("dispersion"));
    dispersion->setPlaceholderText(tr("dispersion: none"));
    dispersion->setToolTip(tr("Energy per column (any unit and sign): plots against energy"));
    zero = new QLineEdit(this);
    zero->setObjectName(QStringLiteral("zero"));
    zero->setPlaceholderText(tr("zero: auto"));
    zero->setToolTip(tr("The column of energy 0; empty for the centre of the main peak"));
    alignColumns = new QLineEdit(this);
    alignColumns->setObjectName(QStringLiteral("alignColumns"));
    alignColumns->setPlaceholderText(tr("align on: all columns"));
    alignColumns->setToolTip(tr("The columns FROM:TO the drift is measured on (e.g. the elastic "
                                "line); empty for all"));
    controls->addWidget(alignColumns);
    controls->addWidget(dispersion);
    controls->addWidget(zero);
    controls->addWidget(seriesNote, 1);
    seriesColumn->addLayout(controls);
    seriesColumn->addWidget(series, 2);
    // Within the column, the spectrum gets twice the height of the drift plot.
    seriesColumn->addWidget(drift, 1);
    layout->addLayout(seriesColumn, 3);
    connect(align, &QCheckBox::toggled, this, &SpectrumPanel::optionsChanged);
    connect(oversample, &QSpinBox::valueChanged, this, &SpectrumPanel::optionsChanged);
    // The line edits signal only on editingFinished, so a number is not signalled while it is half
    // typed.
    connect(dispersion, &QLineEdit::editingFinished, this, &SpectrumPanel::optionsChanged);
    connect(zero, &QLineEdit::editingFinished, this, &SpectrumPanel::optionsChanged);
    connect(alignColumns, &QLineEdit::editingFinished, this, &SpectrumPanel::optionsChanged);
}

SpectrumOptions SpectrumPanel::options(ShiftKind kind) const {
    SpectrumOptions options;
    options.shift.kind = kind;
    options.align = align->isChecked();
    options.oversample = oversample->value();
    // On any field error, dispersion, zero and align columns stay as SpectrumOptions sets them,
    // while align and oversample are still read.
    if (optionsError().isEmpty()) {
        options.dispersion = numberIn(dispersion);
        options.zero = numberIn(zero);
        // Align columns are read only when aligning, but optionsError checks their text in either
        // case.
        if (options.align)
            options.alignColumns = parseRangeText(alignColumns->text(), tr("Align on")).range;
    }
    return options;
}

QString SpectrumPanel::optionsError() const {
    // The checks run in order (align columns, dispersion, zero) and the first failure is returned.
    if (const RangeTextRead read = parseRangeText(alignColumns->text(), tr("Align on")); !read.ok())
        return read.error;
    // Unparsable text falls to value_or(0), so "abc" and "0" are both refused with the same
    // message.
    if (!dispersion->text().trimmed().isEmpty() && numberIn(dispersion).value_or(0) == 0)
        return tr("Dispersion must be a number other than 0 (energy per column), not \"%1\".")
            .arg(dispersion->text());
    // Any finite number is accepted as the zero column, including a fractional or negative one.
    if (!zero->text().trimmed().isEmpty() && !numberIn(zero))
        return tr("Zero must be empty (auto) or a column, not \"%1\".").arg(zero->text());
    return {};
}

SpectrumPanel::Axis SpectrumPanel::frameAxis(std::size_t count,
                                             const std::vector<double>& counts) const {
    Axis axis{indices(count), tr("column")};
    // The shift kind does not matter here: only dispersion and zero are used.
    const SpectrumOptions chosen = options(ShiftKind::Whole);
    if (!chosen.dispersion)
        return axis;
    // An empty zero field places the zero on the centre of the main peak of `counts`.
    const double zeroColumn = chosen.zero.value_or(mainPeakCentre(axis.x, counts));
    if (!std::isfinite(zeroColumn))
        return axis; // no peak to put the zero on: columns rather than NaNs
    // Energies are made from the column indices, the zero column and the dispersion.
    return {energyAxis(axis.x, zeroColumn, *chosen.dispersion), tr("energy")};
}

void SpectrumPanel::showFrame(const ColumnSumComparison& sums, bool straightened) {
    // One axis for both curves, its zero on the peak of the one that counts.
    const Axis axis = frameAxis(sums.before.size(), straightened ? sums.after : sums.before);
    std::vector<PlotCurve> curves;
    curves.push_back({tr("as recorded, FWHM %1").arg(fwhmText(sums.fwhmBefore)), axis.x,
                      sums.before, QColor(120, 120, 120)});
    // The straightened curve, in red, is added only when straightening is on; the recorded one is
    // always drawn in grey.
    if (straightened)
        curves.push_back({tr("straightened, FWHM %1").arg(fwhmText(sums.fwhmAfter)), axis.x,
                          sums.after, QColor(200, 40, 40)});
    frameSums->setCurves(std::move(curves), tr("Column sum of the frame shown"), axis.label);
}

void SpectrumPanel::showSeries(const Spectrum& spectrum) {
    // The engine's energy column, as exported; NaN everywhere when auto
    // found no peak, and then the columns are drawn instead.
    const bool energy = !spectrum.energy.empty() && std::isfinite(spectrum.zeroColumn);
    series->setCurves(
        {{tr("%1 frames, FWHM %2").arg(spectrum.frames.size()).arg(fwhmText(spectrum.fwhm)),
          energy ? spectrum.energy : spectrum.column, spectrum.counts, QColor(30, 90, 200)}},
        spectrum.frames.size() == 1 ? tr("Spectrum of the frame") : tr("Spectrum of all frames"),
        energy ? tr("energy") : tr("column"));
    // Each point is (frame index, drift in columns).
    PlotCurve drifts{tr("drift (columns)"), {}, {}, QColor(0, 140, 70), true};
    for (const FrameDrift& frame : spectrum.frames) {
        drifts.x.push_back(frame.index);
        drifts.y.push_back(frame.drift);
    }
    drift->setCurves({drifts}, tr("Drift of each frame"), tr("frame"));
    QStringList notes;
    if (spectrum.poorFrames > 0)
        notes
            << tr("%1 frames correlate poorly and were added unaligned.").arg(spectrum.poorFrames);
    if (spectrum.ambiguousFrames > 0)
        notes << tr("%1 frames match nearly as well at another drift and were added unaligned.")
                     .arg(spectrum.ambiguousFrames);
    // With neither count above zero this sets an empty note, clearing any earlier one.
    seriesNote->setText(notes.join(QLatin1Char(' ')));
}

// Empties both series plots and puts `why` where the notes go.
void SpectrumPanel::clearSeries(const QString& why) {
    series->setCurves({}, tr("Spectrum of all frames"), tr("column"));
    drift->setCurves({}, tr("Drift of each frame"), tr("frame"));
    seriesNote->setText(why);
}

} // namespace rowshift
