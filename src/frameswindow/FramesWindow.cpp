/*
 * The main window for a series of frames. Inputs are counted into a FrameSeries and read one frame
 * at a time. The current frame is shown in FrameView, either as recorded or shifted by a
 * calibration, with an overlay of the found trace, the fitted curve and the chosen rectangle.
 * showCurrent is the hub that refreshes the display, overlay, column sums and title whenever the
 * frame, the calibration or the straightening changes. Two background jobs run through
 * QFutureWatchers: finding the curvature of the current frame, and summing a spectrum over every
 * frame. m_findRunning, m_spectrumRunning and m_findCancelled track them around one shared
 * progress bar and Cancel button.
 */
#include "frameswindow/FramesWindow.h"

#include "dialogs/Dialogs.h"
#include "frame/FrameInput.h"
#include "frame/Hdf5FrameSource.h"
#include "frame/NexusData.h"
#include "frameswindow/FindAdvice.h"
#include "frameswindow/FrameView.h"
#include "frameswindow/RangeText.h"
#include "frameswindow/SidePanel.h"
#include "frameswindow/SpectrumPanel.h"
#include "imageops/FrameTranspose.h"
#include "io/AtomicFile.h"
#include "model/CalibrationFile.h"
#include "spectrum/SpectrumExport.h"

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include <cmath>

namespace rowshift {

namespace {

const QString FrameFilter = QStringLiteral("frames|*.tif;*.tiff;*.h5;*.hdf5;*.hdf;*.nxs;*.nx5;*."
                                           "fits;*.fit;*.fts;*.fz;*.gz;*.cbf;*.png;*.bmp;"
                                           "*.jpg|all files|*|");
const QString CalibrationFilter = QStringLiteral("calibration|*.json|");

// Decided from the suffix alone, compared in lower case; the file's contents are not read.
bool looksLikeHdf5File(const QString& input) {
    static const QStringList suffixes{QStringLiteral("h5"),  QStringLiteral("hdf5"),
                                      QStringLiteral("hdf"), QStringLiteral("he5"),
                                      QStringLiteral("nxs"), QStringLiteral("nx5")};
    return suffixes.contains(QFileInfo(input).suffix().toLower());
}

// Frame `index` of the series for the title and messages: "file", or
// "file, frame 3 of 200".
QString frameTitle(const FrameSeries& series, int index) {
    // QStringList::value gives an empty name rather than failing when the input index is out of
    // range.
    const FramePlace place = series.placeOf(index);
    const QString name = QFileInfo(series.inputs.value(place.input)).fileName();
    return place.framesInInput > 1 ? QStringLiteral("%1, frame %2 of %3")
                                         .arg(name)
                                         .arg(place.frame + 1)
                                         .arg(place.framesInInput)
                                   : name;
}

// Why the series gives no spectrum, as the panel under the frame says it.
QString sumFailureText(const SumFailure& failure, const FrameSeries& series) {
    // Only failures tied to one frame are prefixed with that frame's name.
    if (failure.kind == SumFailure::Kind::Frame || failure.kind == SumFailure::Kind::DarkFrame)
        return QStringLiteral("%1: %2").arg(frameTitle(series, failure.frame), failure.reason);
    return failure.reason;
}

// The fitted position of the feature at height y.
double fittedX(const Calibration& calibration, double y) {
    // The straight line at y plus the deviation at y, in pixel columns.
    return calibration.line.slope * y + calibration.line.intercept + calibration.deviation.at(y);
}

} // namespace

FramesWindow::FramesWindow(Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("FramesWindow"));
    // Widgets come first: createActions connects to m_view, and refreshTitle writes m_frameLabel.
    createWidgets();
    createActions();
    refreshTitle();
    resize(1200, 850);
    connect(&m_findWatcher, &QFutureWatcher<FindResult>::finished, this,
            &FramesWindow::findFinished);
    connect(&m_spectrumWatcher, &QFutureWatcher<SpectrumSum>::finished, this,
            &FramesWindow::seriesSpectrumFinished);
    // The spectrum worker's progress drives the bar directly. The finder reports none.
    connect(&m_spectrumWatcher, &QFutureWatcher<SpectrumSum>::progressValueChanged, m_progress,
            &QProgressBar::setValue);
}

FramesWindow::~FramesWindow() {
    // The workers hold copies of what they need; the window waits only for
    // them to notice they are no longer wanted.
    m_spectrumWatcher.cancel();
    m_spectrumWatcher.waitForFinished();
    // A job started with QtConcurrent::run on a plain function cannot be cancelled, so this waits
    // for the whole find.
    m_findWatcher.waitForFinished();
}

void FramesWindow::createWidgets() {
    m_view = new FrameView(this);
    m_view->setObjectName(QStringLiteral("frameView"));
    m_side = new SidePanel(this);
    m_side->setObjectName(QStringLiteral("sidePanel"));
    m_spectrum = new SpectrumPanel(this);
    m_spectrum->setObjectName(QStringLiteral("spectrumPanel"));

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("frameSlider"));
    m_frameLabel = new QLabel(this);
    auto* frameColumn = new QWidget(this);
    auto* frameLayout = new QVBoxLayout(frameColumn);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->addWidget(m_view, 1);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->addWidget(m_slider, 1);
    sliderRow->addWidget(m_frameLabel);
    frameLayout->addLayout(sliderRow);

    auto* scroll = new QScrollArea(this);
    scroll->setWidget(m_side);
    scroll->setWidgetResizable(true);
    scroll->setMinimumWidth(280);
    auto* top = new QSplitter(Qt::Horizontal, this);
    top->addWidget(frameColumn);
    top->addWidget(scroll);
    top->setStretchFactor(0, 1);
    auto* whole = new QSplitter(Qt::Vertical, this);
    whole->setObjectName(QStringLiteral("figure"));
    whole->addWidget(top);
    whole->addWidget(m_spectrum);
    // The frame area takes three parts of the height and the spectrum one.
    whole->setStretchFactor(0, 3);
    whole->setStretchFactor(1, 1);
    setCentralWidget(whole);

    m_pointer = new QLabel(this);
    m_pointer->setObjectName(QStringLiteral("pointer"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setMaximumWidth(240);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    statusBar()->addWidget(m_pointer, 1);
    statusBar()->addPermanentWidget(m_progress);
    statusBar()->addPermanentWidget(m_cancel);
    // No job runs at start, so the bar and Cancel stay hidden until showBusy.
    hideBusy();

    connect(m_view, &FrameView::pointerAt, this, &FramesWindow::pointerAt);
    connect(m_view, &FrameView::rectangleChosen, this, &FramesWindow::rectangleChosen);
    connect(m_slider, &QSlider::valueChanged, this, &FramesWindow::showFrameAt);
    connect(m_side, &SidePanel::displayChanged, this, &FramesWindow::refreshDisplay);
    connect(m_side->autoContrast, &QPushButton::clicked, this, &FramesWindow::autoContrast);
    connect(m_side->find, &QPushButton::clicked, this, &FramesWindow::find);
    connect(m_side, &SidePanel::straighteningChanged, this, [this] {
        // A new straightening kind changes the shown frame, its sums and the series spectrum.
        showCurrent();
        startSeriesSpectrum();
    });
    connect(m_spectrum, &SpectrumPanel::optionsChanged, this, [this] {
        // New spectrum options change both the current frame's sums and the series sum.
        refreshSums();
        startSeriesSpectrum();
    });
    connect(m_cancel, &QPushButton::clicked, this, &FramesWindow::cancelWork);
}

void FramesWindow::createActions() {
    auto add = [](QMenu* menu, const char* name, const QString& text, QKeySequence shortcut) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(shortcut);
        // The shortcuts work wherever the focus is in the window.
        action->setShortcutContext(Qt::WindowShortcut);
        return action;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    FileOpen = add(file, "FileOpen", tr("Open\u2026"), QKeySequence(Qt::CTRL | Qt::Key_O));
    FileLoadCalibration = add(file, "FileLoadCalibration", tr("Load calibration\u2026"),
                              QKeySequence(Qt::CTRL | Qt::Key_L));
    FileSaveCalibration = add(file, "FileSaveCalibration", tr("Save calibration\u2026"),
                              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    FileExportSpectrum = add(file, "FileExportSpectrum", tr("Export spectrum as CSV\u2026"),
                             QKeySequence(Qt::CTRL | Qt::Key_E));
    FileSaveFigure = add(file, "FileSaveFigure", tr("Save figure as PNG\u2026"), {});
    file->addSeparator();
    QAction* close = add(file, "FileClose", tr("Close"), QKeySequence(Qt::CTRL | Qt::Key_W));

    QMenu* view = menuBar()->addMenu(tr("&View"));
    ViewZoomIn = add(view, "ViewZoomIn", tr("Zoom in"), QKeySequence(Qt::CTRL | Qt::Key_Plus));
    // Replaces the single shortcut set by add, so both Ctrl+Plus and Ctrl+= zoom in.
    ViewZoomIn->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ViewZoomOut = add(view, "ViewZoomOut", tr("Zoom out"), QKeySequence(Qt::CTRL | Qt::Key_Minus));
    ViewFit = add(view, "ViewFit", tr("Fit in window"), QKeySequence(Qt::CTRL | Qt::Key_0));
    view->addSeparator();
    ViewNextFrame = add(view, "ViewNextFrame", tr("Next frame"), QKeySequence(Qt::Key_PageDown));
    ViewPreviousFrame =
        add(view, "ViewPreviousFrame", tr("Previous frame"), QKeySequence(Qt::Key_PageUp));
    view->addSeparator();
    ViewStraightened =
        add(view, "ViewStraightened", tr("Straightened"), QKeySequence(Qt::CTRL | Qt::Key_T));
    ViewStraightened->setCheckable(true);

    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    ToolsFind = add(tools, "ToolsFind", tr("Find curvature"), QKeySequence(Qt::CTRL | Qt::Key_F));

    connect(FileOpen, &QAction::triggered, this, &FramesWindow::openFiles);
    connect(FileLoadCalibration, &QAction::triggered, this, &FramesWindow::loadCalibration);
    connect(FileSaveCalibration, &QAction::triggered, this, &FramesWindow::saveCalibration);
    connect(FileExportSpectrum, &QAction::triggered, this, &FramesWindow::exportSpectrum);
    connect(FileSaveFigure, &QAction::triggered, this, &FramesWindow::saveFigure);
    connect(close, &QAction::triggered, this, &QWidget::close);
    connect(ViewZoomIn, &QAction::triggered, this, [this] { m_view->zoomBy(1.25); });
    connect(ViewZoomOut, &QAction::triggered, this, [this] { m_view->zoomBy(0.8); });
    connect(ViewFit, &QAction::triggered, m_view, &FrameView::fitToWindow);
    // showFrameAt ignores indices past either end, so these do nothing at the first and last
    // frame.
    connect(ViewNextFrame, &QAction::triggered, this, [this] { showFrameAt(m_index + 1); });
    connect(ViewPreviousFrame, &QAction::triggered, this, [this] { showFrameAt(m_index - 1); });
    // The places that uncheck the action themselves block its signals, so this runs only for the
    // user's own toggles.
    connect(ViewStraightened, &QAction::toggled, this, &FramesWindow::toggleStraightened);
    connect(ToolsFind, &QAction::triggered, this, &FramesWindow::find);
}

// ---- opening -------------------------------------------------------------

void FramesWindow::openFiles() {
    const QStringList names = m_dialogs.openFileNames(m_lastFolder, FrameFilter);
    // An empty list means the dialog was cancelled.
    if (!names.isEmpty())
        openInputs(names);
}

// Makes each input openable by countFrames. An input is kept as it is when it is not HDF5, when it
// already names a dataset other than "/", or when its NeXus data resolves. Otherwise its 2-D and
// 3-D datasets are listed, and the only one is taken or the user chooses. Failure returns an empty
// list with `error` set; a cancelled choice returns an empty list with no error.
QStringList FramesWindow::withDatasets(const QStringList& inputs, QString& error) {
    QStringList result;
    for (const QString& input : inputs) {
        // A dataset named, or a file whose NeXus default (or whose only
        // frames) says where its frames are, opens at once; the chooser is
        // for the others.
        if (!looksLikeHdf5File(input) || inputOf(input).dataset != QStringLiteral("/") ||
            resolveNexusData(input).ok()) {
            result << input;
            continue;
        }
        const Hdf5DatasetList listed = frameDatasets(input);
        if (!listed.ok()) {
            error = listed.error;
            return {};
        }
        if (listed.datasets.isEmpty()) {
            error = tr("\"%1\" holds no 2-D or 3-D dataset of numbers to show as frames.")
                        .arg(QFileInfo(input).fileName());
            return {};
        }
        const QString dataset =
            listed.datasets.size() == 1
                ? listed.datasets.front()
                : m_dialogs.chooseItem(tr("Dataset"),
                                       tr("Frames of %1:").arg(QFileInfo(input).fileName()),
                                       listed.datasets);
        if (dataset.isEmpty())
            return {}; // cancelled: nothing to say
        // The "file:dataset" form.
        result << input + QLatin1Char(':') + dataset;
    }
    return result;
}

// Every step that can fail runs before any member changes: naming datasets, counting frames,
// making the reader and reading frame 0. A cancel returns false silently, and an error returns
// false after a warning.
bool FramesWindow::openInputs(const QStringList& inputs) {
    QString error;
    const QStringList named = withDatasets(inputs, error);
    FrameSeriesOpen opened;
    if (error.isEmpty() && !named.isEmpty())
        opened = countFrames(named, ColourImages::Grey);
    else
        opened.error = error;
    // Inputs that open but hold no frames are refused like an error.
    if (opened.ok() && !named.isEmpty() && opened.series.total == 0)
        opened.error = tr("No frames to show.");
    // The first frame is read before anything changes, so that a file that
    // opens but cannot be read leaves the window as it was.
    FrameRead first;
    std::optional<FrameSeriesReader> reader;
    if (opened.ok() && !named.isEmpty()) {
        reader.emplace(opened.series);
        first = reader->read(0);
        if (!first.ok())
            opened.error = first.error;
    }
    // A cancelled dataset chooser: nothing changed and nothing is said.
    if (named.isEmpty() && error.isEmpty())
        return false;
    if (!opened.ok()) {
        m_dialogs.warning(tr("Open"), opened.error);
        return false;
    }
    // Jobs for the old series are stopped before its state is replaced.
    cancelWork();
    m_series = opened.series;
    m_reader = std::move(reader);
    m_index = 0;
    m_recorded = std::move(first.frame);
    m_lastFolder = QFileInfo(inputFileOf(named.front())).absolutePath();
    // The find result and the series spectrum belong to the old frames. The calibration is kept,
    // and calibrationFits decides whether it still applies.
    m_found.reset();
    m_seriesSpectrum.reset();
    m_side->showReport({}, {});
    {
        // Blocked so that setting the range and value does not call showFrameAt midway.
        const QSignalBlocker block(m_slider);
        m_slider->setRange(0, m_series.total - 1);
        m_slider->setValue(0);
    }
    m_slider->setVisible(m_series.total > 1);
    m_frameLabel->setVisible(m_series.total > 1);
    // Contrast is taken from the new recorded frame before it is shown.
    autoContrast();
    showCurrent();
    // Fitted explicitly, since setFrame refits only on a change of size, and this also clears any
    // earlier zoom.
    m_view->fitToWindow();
    startSeriesSpectrum();
    return true;
}

void FramesWindow::showFrameAt(int index) {
    // With no reader, an index out of range or the index already shown, nothing happens. A failed
    // read keeps the frame and index as they were.
    if (!m_reader || index < 0 || index >= m_series.total || index == m_index)
        return;
    FrameRead read = m_reader->read(index);
    if (!read.ok()) {
        m_dialogs.warning(tr("Frame"), read.error);
        return;
    }
    m_index = index;
    m_recorded = std::move(read.frame);
    {
        // The slider is moved for keyboard stepping, blocked so it does not call back here.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(index);
    }
    showCurrent();
}

// ---- showing -------------------------------------------------------------

bool FramesWindow::calibrationFits(QString* why) const {
    // why may be null when only the answer is wanted. The calibration fits when its height equals
    // correctedHeight of the recorded frame; as the message says, for a transposed calibration
    // that is the frame's column count.
    if (!m_calibration) {
        if (why)
            *why = tr("There is no calibration yet: find one (Ctrl+F) or load one (Ctrl+L).");
        return false;
    }
    if (m_calibration->height != correctedHeight(m_recorded, m_calibration->transposed)) {
        if (why)
            *why = m_calibration->transposed
                       ? tr("The calibration is transposed, for frames %1 columns wide; this "
                            "frame has %2 columns.")
                             .arg(m_calibration->height)
                             .arg(m_recorded.width())
                       : tr("The calibration is for frames %1 rows high; this frame has %2 rows.")
                             .arg(m_calibration->height)
                             .arg(m_recorded.height());
        return false;
    }
    return true;
}

void FramesWindow::showCurrent() {
    if (m_recorded.isEmpty())
        return;
    // Straightened only when the action is checked and the calibration fits the current frame.
    const bool straightened = ViewStraightened->isChecked() && calibrationFits(nullptr);
    if (ViewStraightened->isChecked() && !straightened) {
        // A calibration for frames of another height: the frame as recorded,
        // and the action says so.
        const QSignalBlocker block(ViewStraightened);
        ViewStraightened->setChecked(false);
    }
    if (straightened)
        m_shown =
            orientedShiftedFrame(m_recorded, m_calibration->shiftsByPixelRow(m_calibration->height),
                                 {m_side->straightening(), 0}, m_calibration->transposed);
    m_view->setFrame(straightened ? m_shown : m_recorded);
    refreshDisplay();
    refreshOverlay();
    refreshSums();
    refreshTitle();
}

void FramesWindow::refreshDisplay() {
    m_view->setDisplay(m_side->display());
}

void FramesWindow::autoContrast() {
    if (m_recorded.isEmpty())
        return;
    // Contrast always comes from the recorded frame, so the straightened view uses the same
    // levels.
    m_side->setRange(rowshift::autoContrast(m_recorded));
    refreshDisplay();
}

void FramesWindow::refreshOverlay() {
    // Orientation is taken from a successful find first, then from the loaded calibration, then
    // from the Transpose box.
    FrameOverlay overlay;
    // Found points and curves are in the frame as measured: transposed
    // ones are drawn turned back.
    const bool transposed = m_found && m_found->ok() ? m_found->calibration.transposed
                            : m_calibration          ? m_calibration->transposed
                                                     : m_side->transpose->isChecked();
    // Heights are counted in the measured orientation: columns when transposed.
    const int height = correctedHeight(m_recorded, transposed);
    const bool straightened = ViewStraightened->isChecked() && calibrationFits(nullptr);
    auto moved = [&](double x, double y) {
        if (!straightened)
            return x;
        // When straightened, marks move with the shift at their height, rounded to the nearest
        // whole pixel for the Whole kind. A shift of 2.6 moves a mark by 3 for Whole and by 2.6
        // otherwise.
        const double shift = m_calibration->shiftAt(y);
        return x - (m_side->straightening() == ShiftKind::Whole ? std::floor(shift + 0.5) : shift);
    };
    // Positions are the calibration's (column centre at x, height y); frame
    // points put pixel centres at half-integers, row 0 at the top.
    auto point = [&](double x, double y) {
        // Heights count up from the bottom row. With height 100, y = 0 lands at frame y 99.5, the
        // centre of the bottom row; x + 0.5 is the centre of column x.
        const QPointF measured(moved(x, y) + 0.5, height - y - 0.5);
        return transposed ? measured.transposed() : measured;
    };
    // The trace is drawn only while the found calibration's height matches the current frame.
    if (m_found && m_found->ok() && m_found->calibration.height == height)
        for (const TracePoint& p : m_found->report.trace)
            (p.used ? overlay.usedTrace : overlay.rejectedTrace) << point(p.x, p.y);
    // The fitted curve is sampled at each whole height.
    if (calibrationFits(nullptr))
        for (int y = 0; y < height; ++y)
            overlay.fittedCurve << point(fittedX(*m_calibration, y), y);
    const FindOptions options = m_side->findChoices().options;
    // A selection is drawn only when columns or rows are restricted; a missing side defaults to
    // the whole frame.
    if (options.columns || options.rows) {
        const int chosenHeight = correctedHeight(m_recorded, options.transpose);
        const int chosenWidth = options.transpose ? m_recorded.height() : m_recorded.width();
        const SampleRange columns = options.columns.value_or(SampleRange{0, chosenWidth - 1});
        const SampleRange rows = options.rows.value_or(SampleRange{0, chosenHeight - 1});
        // Rows are heights, inclusive. With height 100, rows 10..19 give frame y 80 to 90,
        // covering pixel rows 80–89. Columns likewise run to `to` + 1.
        const QRectF chosen(QPointF(columns.from, chosenHeight - 1 - rows.to),
                            QPointF(columns.to + 1, chosenHeight - rows.from));
        overlay.selection = options.transpose ? chosen.transposed() : chosen;
    }
    m_view->setOverlay(std::move(overlay));
}

void FramesWindow::refreshSums() {
    // Without a fitting calibration the shift list is empty, so compareColumnSums shows the sums
    // before straightening on both sides.
    const bool fits = calibrationFits(nullptr);
    const bool transposed = fits && m_calibration->transposed;
    const std::vector<double> shifts =
        fits ? m_calibration->shiftsByPixelRow(m_calibration->height) : std::vector<double>{};
    // A bright feature is assumed unless a successful find says it is dark.
    const bool bright = !m_found || !m_found->ok() || m_found->report.bright;
    m_spectrum->showFrame(compareColumnSums(transposed ? transposedFrame(m_recorded) : m_recorded,
                                            shifts, m_side->straightening(), bright),
                          fits);
}

void FramesWindow::refreshTitle() {
    QString title = QStringLiteral("rowshift frames");
    if (m_series.total > 0)
        title += QStringLiteral(" \u2014 ") + frameTitle(m_series, m_index);
    // Checked for null because the action may not exist yet.
    if (ViewStraightened && ViewStraightened->isChecked())
        title += tr(" (straightened)");
    setWindowTitle(title);
    m_frameLabel->setText(tr("frame %1 of %2").arg(m_index + 1).arg(m_series.total));
}

// Reports the frame actually shown, which may be the straightened one. The height counts up from
// the bottom: in a frame 100 rows high, row 0 is height 99. The value is given to 7 significant
// digits.
void FramesWindow::pointerAt(QPoint pixel) {
    const Frame& shown = m_view->frame();
    if (pixel.x() < 0 || shown.isEmpty()) {
        m_pointer->clear();
        return;
    }
    m_pointer->setText(tr("column %1, row %2 (height %3): %4")
                           .arg(pixel.x())
                           .arg(pixel.y())
                           .arg(shown.height() - 1 - pixel.y())
                           .arg(sampleAt(shown, pixel.x(), pixel.y()), 0, 'g', 7));
}

void FramesWindow::rectangleChosen(QRect pixels) {
    // The finder counts columns and rows of the frame it measures: the
    // transposed one when Transpose is on.
    const bool transposed = m_side->transpose->isChecked();
    // The rectangle is turned into the finder's orientation, and its rows into inclusive heights.
    // With height 100, rows 10..19 become heights 80..89.
    const QRect measured = transposed ? pixels.transposed() : pixels;
    const int height = correctedHeight(m_recorded, transposed);
    m_side->setColumnsAndRows(
        rangeText({measured.left(), measured.right()}),
        rangeText({height - 1 - measured.bottom(), height - 1 - measured.top()}));
    refreshOverlay();
}

void FramesWindow::toggleStraightened(bool on) {
    QString why;
    // A calibration that is missing or does not fit: the action is unchecked without calling back
    // here, and the reason is shown.
    if (on && !calibrationFits(&why)) {
        const QSignalBlocker block(ViewStraightened);
        ViewStraightened->setChecked(false);
        m_dialogs.warning(tr("Straightened"), why);
        return;
    }
    showCurrent();
}

// ---- finding -------------------------------------------------------------

void FramesWindow::find() {
    if (m_recorded.isEmpty()) {
        m_dialogs.warning(tr("Find"), tr("Open a frame first (Ctrl+O)."));
        return;
    }
    // Only one find at a time.
    if (m_findWatcher.isRunning()) {
        statusBar()->showMessage(tr("The finder is still busy with the last frame."), 3000);
        return;
    }
    const SidePanel::FindChoices choices = m_side->findChoices();
    if (!choices.error.isEmpty()) {
        m_dialogs.warning(tr("Find"), choices.error);
        return;
    }
    m_findCancelled = false;
    m_findRunning = true;
    // Maximum 0 makes QProgressBar show a busy indicator, since the finder gives no progress.
    showBusy(tr("Finding the curvature\u2026"), 0);
    m_findWatcher.setFuture(QtConcurrent::run(
        [frame = m_recorded, options = choices.options] { return findCurvature(frame, options); }));
}

void FramesWindow::findFinished() {
    // A cancelled find's result is dropped, and the flag is cleared for the next run; cancelWork
    // has already cleared m_findRunning.
    if (std::exchange(m_findCancelled, false))
        return;
    m_findRunning = false;
    hideBusy();
    // The bar is shared: a spectrum still running gets its display back, restarting from 0 until
    // its next progress value.
    if (m_spectrumRunning)
        showBusy(tr("Spectrum of the series\u2026"), m_series.total);
    FindResult result = m_findWatcher.result();
    if (!result.ok()) {
        m_dialogs.warning(tr("Find"), findFailureText(result.refusal, result.error));
        return;
    }
    // Records which input the calibration was found in.
    result.calibration.origin.image = m_series.inputs.value(m_series.placeOf(m_index).input);
    m_calibration = result.calibration;
    // m_calibration holds the fit used for straightening; m_found keeps the whole result for the
    // overlay and report.
    m_found = std::move(result);
    showReport();
    showCurrent();
    startSeriesSpectrum();
}

void FramesWindow::showReport() {
    const FindReport& report = m_found->report;
    const auto used = std::count_if(report.trace.begin(), report.trace.end(),
                                    [](const TracePoint& p) { return p.used; });
    auto fwhm = [](double value) {
        return std::isfinite(value) ? QString::number(value, 'f', 2) : QStringLiteral("n/a");
    };
    QString text =
        tr("Order %1 (AICc recommends %2), RMS %3 px\n"
           "FWHM before %4, whole %5, linear %6 px\n"
           "%7 of %8 positions kept; %9 feature at column %10")
            .arg(report.order)
            .arg(report.recommendedOrder)
            .arg(report.rms, 0, 'f', 3)
            .arg(fwhm(report.fwhm.before), fwhm(report.fwhm.whole), fwhm(report.fwhm.linear))
            .arg(used)
            .arg(report.trace.size())
            .arg(report.bright ? tr("bright") : tr("dark"))
            .arg(report.featureX, 0, 'f', 1);
    for (const QString& note : report.notes)
        text += QLatin1Char('\n') + note;
    PlotCurve kept{tr("kept"), {}, {}, QColor(0, 120, 200), true};
    PlotCurve rejected{tr("rejected"), {}, {}, QColor(220, 40, 40), true};
    // Residual i belongs to trace point i; the loop stops at the shorter of the two lists.
    for (std::size_t i = 0; i < report.trace.size() && i < report.residuals.size(); ++i) {
        PlotCurve& curve = report.trace[i].used ? kept : rejected;
        curve.x.push_back(report.trace[i].y);
        curve.y.push_back(report.residuals[i]);
    }
    m_side->showReport(text, {kept, rejected});
}

// ---- files ---------------------------------------------------------------

void FramesWindow::loadCalibration() {
    const QString name = m_dialogs.openFileName(m_lastFolder, CalibrationFilter);
    if (name.isEmpty())
        return;
    CalibrationRead read = readCalibrationFile(name);
    if (!read.ok()) {
        m_dialogs.warning(tr("Load calibration"), read.error);
        return;
    }
    m_calibration = std::move(read.calibration);
    // A loaded calibration replaces any found one, whose trace no longer matches it.
    m_found.reset();
    m_side->showReport(tr("Calibration %1: order %2, for frames %3 rows high.")
                           .arg(QFileInfo(name).fileName())
                           .arg(m_calibration->deviation.order())
                           .arg(m_calibration->height),
                       {});
    showCurrent();
    startSeriesSpectrum();
}

void FramesWindow::saveCalibration() {
    if (!m_calibration) {
        m_dialogs.warning(tr("Save calibration"),
                          tr("There is no calibration yet: find one (Ctrl+F) or load one "
                             "(Ctrl+L)."));
        return;
    }
    const QString name = m_dialogs.saveFileName(m_lastFolder, CalibrationFilter);
    if (name.isEmpty())
        return;
    // An empty string means the write succeeded.
    if (const QString error = writeCalibrationFile(name, *m_calibration); !error.isEmpty())
        m_dialogs.warning(tr("Save calibration"), error);
}

void FramesWindow::exportSpectrum() {
    if (m_series.total == 0) {
        m_dialogs.warning(tr("Export spectrum"), tr("Open a frame first (Ctrl+O)."));
        return;
    }
    // No spectrum: either the job is still running, or the last attempt ended with the reason
    // shown in the panel's note.
    if (!m_seriesSpectrum) {
        m_dialogs.warning(tr("Export spectrum"),
                          m_spectrumRunning
                              ? tr("The spectrum is still being made; export it when the "
                                   "progress bar has gone.")
                              : tr("There is no spectrum: %1").arg(m_spectrum->seriesNote->text()));
        return;
    }
    const QString name = m_dialogs.saveFileName(m_lastFolder, QStringLiteral("CSV|*.csv|"));
    if (name.isEmpty())
        return;
    if (const QString error = writeFileAtomically(name, spectrumCsv(*m_seriesSpectrum));
        !error.isEmpty())
        m_dialogs.warning(tr("Export spectrum"), error);
}

void FramesWindow::saveFigure() {
    const QString name = m_dialogs.saveFileName(m_lastFolder, QStringLiteral("PNG|*.png|"));
    if (name.isEmpty())
        return;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Grabs the whole central widget as drawn: frame, side panel and spectrum. It is encoded as
    // PNG in memory, then written in one step.
    centralWidget()->grab().toImage().save(&buffer, "PNG");
    if (const QString error = writeFileAtomically(name, bytes); !error.isEmpty())
        m_dialogs.warning(tr("Save figure"), error);
}

// ---- the spectrum of all frames -------------------------------------------

void FramesWindow::startSeriesSpectrum() {
    if (m_series.total == 0)
        return;
    // Any earlier job is cancelled and its result forgotten before a new one starts.
    m_spectrumWatcher.cancel();
    m_seriesSpectrum.reset();
    // Frames with no fitting calibration are summed unshifted, at the recorded frame's size.
    const Calibration calibration =
        calibrationFits(nullptr) ? *m_calibration
                                 : unshiftedCalibration(m_recorded.width(), m_recorded.height());
    // Invalid options leave their message in the panel, and no job starts.
    if (const QString error = m_spectrum->optionsError(); !error.isEmpty()) {
        m_spectrum->clearSeries(error);
        return;
    }
    // The note appears only when there is no calibration at all.
    m_spectrum->clearSeries(m_calibration ? QString() : tr("Not straightened: no calibration."));
    const SpectrumOptions options = m_spectrum->options(m_side->straightening());
    m_spectrumRunning = true;
    showBusy(tr("Spectrum of %1 frames\u2026").arg(m_series.total), m_series.total);
    m_spectrumWatcher.setFuture(QtConcurrent::run(
        [series = m_series, calibration, options](QPromise<SpectrumSum>& promise) {
            promise.setProgressRange(0, series.total);
            FrameSeriesSequence frames(series);
            const SumSetup setup{calibration, options, nullptr, {}, {}};
            promise.addResult(sumSpectrum(frames, series.total, setup, [&](int index, int) {
                promise.setProgressValue(index);
                return !promise.isCanceled();
            }));
        }));
}

void FramesWindow::seriesSpectrumFinished() {
    const QFuture<SpectrumSum> future = m_spectrumWatcher.future();
    // Cancel is the user's last word, even when the work had just ended.
    if (!m_spectrumRunning || future.isCanceled() || future.resultCount() == 0)
        return;
    m_spectrumRunning = false;
    // The bar stays while the finder still needs it.
    if (!m_findRunning)
        hideBusy();
    const SpectrumSum result = future.result();
    if (!result.ok()) {
        m_spectrum->clearSeries(sumFailureText(result.failure, m_series));
        return;
    }
    m_seriesSpectrum = result.spectrum;
    m_spectrum->showSeries(result.spectrum);
}

void FramesWindow::cancelWork() {
    if (m_findRunning)
        m_findCancelled = true; // the finder cannot stop half way: its result is dropped
    m_findRunning = false;
    m_spectrumWatcher.cancel();
    m_spectrumRunning = false;
    hideBusy();
}

bool FramesWindow::isBusy() const {
    // True while either background job runs.
    return m_findRunning || m_spectrumRunning;
}

void FramesWindow::showBusy(const QString& what, int maximum) {
    // A maximum of 0 shows a busy indicator instead of a percentage.
    m_progress->setRange(0, maximum);
    m_progress->setValue(0);
    m_progress->setFormat(what + QStringLiteral(" %p%"));
    m_progress->setToolTip(what);
    m_progress->show();
    m_cancel->show();
}

void FramesWindow::hideBusy() {
    m_progress->hide();
    m_cancel->hide();
}

} // namespace rowshift
