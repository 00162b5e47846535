#pragma once

#include "find/CurvatureFinder.h"
#include "frameswindow/FrameSpectra.h"
#include "model/Calibration.h"
#include "pipeline/FrameSeries.h"
#include "spectrum/SpectrumSum.h"

#include <QFutureWatcher>
#include <QMainWindow>

#include <optional>

class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace rowshift {

class Dialogs;
class FrameView;
class SidePanel;
class SpectrumPanel;

// The window for detector frames: a frame (or a stack, or a series of
// files) shown whole at its own depth, the curvature found in it drawn
// over it, the frame straightened, and the spectrum below. Long work
// (finding, the spectrum of a series) runs on a worker thread with a
// progress bar and Cancel.
class FramesWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit FramesWindow(Dialogs& dialogs, QWidget* parent = nullptr);
    ~FramesWindow() override;

    // Opens the inputs as one series; an HDF5 file named without a dataset
    // offers its 2-D and 3-D datasets. On failure, one warning and the
    // window keeps what it showed. Returns whether they opened.
    bool openInputs(const QStringList& inputs);

    // For tests and benchmarks.
    bool isBusy() const;
    int frameIndex() const { return m_index; }
    int frameCount() const { return m_series.total; }
    const Frame& recordedFrame() const { return m_recorded; }
    const std::optional<Calibration>& calibration() const { return m_calibration; }
    const std::optional<FindResult>& lastFind() const { return m_found; }
    const std::optional<Spectrum>& seriesSpectrum() const { return m_seriesSpectrum; }
    FrameView* frameView() const { return m_view; }
    SidePanel* sidePanel() const { return m_side; }
    SpectrumPanel* spectrumPanel() const { return m_spectrum; }
    void showFrameAt(int index);

    QAction* FileOpen = nullptr;
    QAction* FileLoadCalibration = nullptr;
    QAction* FileSaveCalibration = nullptr;
    QAction* FileExportSpectrum = nullptr;
    QAction* FileSaveFigure = nullptr;
    QAction* ViewZoomIn = nullptr;
    QAction* ViewZoomOut = nullptr;
    QAction* ViewFit = nullptr;
    QAction* ViewNextFrame = nullptr;
    QAction* ViewPreviousFrame = nullptr;
    QAction* ViewStraightened = nullptr;
    QAction* ToolsFind = nullptr;

private:
    void createWidgets();
    void createActions();
    void openFiles();
    QStringList withDatasets(const QStringList& inputs, QString& error);
    void showCurrent();
    void refreshDisplay();
    void refreshOverlay();
    void refreshSums();
    void refreshTitle();
    void pointerAt(QPoint pixel);
    void rectangleChosen(QRect pixels);
    void autoContrast();
    void toggleStraightened(bool on);
    bool calibrationFits(QString* why) const;

    void find();
    void findFinished();
    void showReport();
    void loadCalibration();
    void saveCalibration();
    void exportSpectrum();
    void saveFigure();

    void startSeriesSpectrum();
    void seriesSpectrumFinished();
    void cancelWork();
    void showBusy(const QString& what, int maximum);
    void hideBusy();

    Dialogs& m_dialogs;
    FrameView* m_view = nullptr;
    SidePanel* m_side = nullptr;
    SpectrumPanel* m_spectrum = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_frameLabel = nullptr;
    QLabel* m_pointer = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_cancel = nullptr;

    FrameSeries m_series;
    std::optional<FrameSeriesReader> m_reader;
    int m_index = 0;
    Frame m_recorded;
    Frame m_shown; // m_recorded, or straightened
    std::optional<Calibration> m_calibration;
    std::optional<FindResult> m_found;
    std::optional<Spectrum> m_seriesSpectrum;
    QString m_lastFolder;

    QFutureWatcher<FindResult> m_findWatcher;
    // Set from the start of the work until its result is taken (the
    // watcher's own state ends before its finished signal arrives).
    bool m_findRunning = false;
    bool m_findCancelled = false;
    bool m_spectrumRunning = false;
    QFutureWatcher<SpectrumSum> m_spectrumWatcher;
};

} // namespace rowshift
