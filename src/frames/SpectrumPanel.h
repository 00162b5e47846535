#pragma once

#include "frames/FrameSpectra.h"
#include "frames/PlotView.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QSpinBox;

// Below the frame: the column sum of the frame shown before and after
// straightening, with their FWHMs; for a stack or series, the engine's
// spectrum of all frames (aligned by default) and the drift of each frame.
class SpectrumPanel : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumPanel(QWidget* parent = nullptr);

    // The spectrum options the panel sets, over the given straightening.
    SpectrumOptions options(ShiftKind kind) const;

    void showFrame(const ColumnSumComparison& sums, bool straightened);
    void showSeries(const Spectrum& spectrum);
    void clearSeries(const QString& why);

    PlotView* frameSums = nullptr;
    PlotView* series = nullptr;
    PlotView* drift = nullptr;
    QCheckBox* align = nullptr;
    QSpinBox* oversample = nullptr;
    QLabel* seriesNote = nullptr;

signals:
    void optionsChanged();
};
