#pragma once

#include "frameswindow/FrameSpectra.h"
#include "frameswindow/PlotView.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace rowshift {

// Below the frame: the column sum of the frame shown before and after
// straightening, with their FWHMs; for a stack or series, the engine's
// spectrum of all frames (aligned by default) and the drift of each frame.
class SpectrumPanel : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumPanel(QWidget* parent = nullptr);

    // The spectrum options the panel sets, over the given straightening.
    SpectrumOptions options(ShiftKind kind) const;
    // Why the columns aligned on or the energy axis fields cannot be read
    // (naming the field); empty when they can.
    QString optionsError() const;

    void showFrame(const ColumnSumComparison& sums, bool straightened);
    void showSeries(const Spectrum& spectrum);
    void clearSeries(const QString& why);

    PlotView* frameSums = nullptr;
    PlotView* series = nullptr;
    PlotView* drift = nullptr;
    QCheckBox* align = nullptr;
    QSpinBox* oversample = nullptr;
    QLabel* seriesNote = nullptr;
    QLineEdit* alignColumns = nullptr; // FROM:TO the drift is measured on; empty for all
    QLineEdit* dispersion = nullptr;   // energy per column; empty for none
    QLineEdit* zero = nullptr;         // the column of energy 0; empty for auto

signals:
    void optionsChanged();

private:
    struct Axis {
        std::vector<double> x;
        QString label;
    };
    // Columns, or energies when a dispersion is set (zero auto: the main
    // peak of `counts`).
    Axis frameAxis(std::size_t count, const std::vector<double>& counts) const;
};

} // namespace rowshift
