/*
 * Builds a fixed-size window with controls at absolute pixel positions, wires each button, menu
 * action and canvas pointer event to a slot, and starts with the default control points drawn on a
 * blank canvas. A slot that changes the image, the points or the fit first takes a WindowSnapshot,
 * then works on m_state and m_canvas, and then hands that snapshot to recordStep. recordStep
 * pushes it onto m_history and refreshes the Undo, Redo and Save calibration actions. Undo and
 * redo trade the current snapshot for a stored one through restore. File commands go through
 * m_commonDialog and report failures with m_dialogs.warning, leaving the state as it was.
 */
#include "app/MainWindow.h"

#include "app/BusyWork.h"
#include "app/CanvasView.h"
#include "app/FindControlPoints.h"
#include "canvas/DrawPoints.h"
#include "common/NumberText.h"
#include "common/OrderText.h"
#include "dialogs/Dialogs.h"
#include "fit/CurveFit.h"
#include "frame/FrameImages.h"
#include "frameswindow/FramesWindow.h"
#include "imageops/ColumnProfile.h"
#include "imageops/RowShifting.h"
#include "io/ImageFiles.h"
#include "io/PointsFile.h"
#include "io/TextExports.h"
#include "model/CalibrationFile.h"

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

namespace rowshift {

namespace {

// Names and positions a newly created widget and returns the same pointer with its own type, so
// creation, placement and assignment to a member fit in one expression; the geometry is absolute,
// in the parent's pixels.
template <typename Widget>
Widget* place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

// A push button with the given caption, created as a child of parent and placed by place, so Qt
// deletes it along with its parent.
QPushButton* button(QWidget* parent, const char* name, const char* caption, int left, int top,
                    int width, int height) {
    return place(new QPushButton(QLatin1String(caption), parent), name, left, top, width, height);
}

} // namespace

// The order of these calls matters: the widgets must exist before connectEvents wires them, and
// connectEvents must run before startUp, because startUp's setText on the order box sets the order
// only through the textChanged connection.
MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), m_dialogs(dialogs), m_commonDialog(dialogs) {
    setObjectName(QStringLiteral("Mian1"));
    setWindowTitle(QStringLiteral("EBSP correction "));
    createControls();
    createMenu();
    createToolsMenu();
    connectEvents();
    startUp();
}

void MainWindow::createControls() {
    auto* client = new QWidget(this);
    client->setFixedSize(ClientWidth, ClientHeight);
    setCentralWidget(client);
    // The client area has a fixed size; the window follows it (plus the menu bar).
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // The canvas view is given m_canvas, which this window owns, and sits 516 pixels square at the
    // top left of the client area.
    Picture1 = place(new CanvasView(m_canvas, client), "Picture1", 0, 0, 516, 516);
    List1 = place(new QListWidget(client), "List1", 528, 0, 105, 292);
    Command1 = button(client, "Command1", "CALCULATE(LSM)", 528, 312, 129, 25);
    Command4 = button(client, "Command4", "CORRECT", 528, 344, 129, 25);
    Command2 = button(client, "Command2", "PARAMETER STORE", 528, 376, 129, 25);
    // Starts empty with its text hidden; BusyWork is handed this bar while CORRECT and Vertical
    // Average run.
    ProgressBar2 = place(new QProgressBar(client), "ProgressBar2", 528, 408, 129, 9);
    ProgressBar2->setTextVisible(false);
    ProgressBar2->setRange(0, 100);
    ProgressBar2->setValue(0);
    Label1 = place(new QLabel(QStringLiteral("Order="), client), "Label1", 520, 432, 49, 17);
    // The order box: every edit goes through orderTextChanged, which sets m_state.Order.
    Text1 = place(new QLineEdit(client), "Text1", 560, 432, 33, 18);
    Command3 = button(client, "Command3", "Vertical Average", 528, 520, 121, 25);
    Command5 = button(client, "Command5", "Save", 592, 544, 57, 25);
    Label3 = place(new QLabel(QStringLiteral("Ver 2.1 (03/07/19)"), client), "Label3", 208, 528,
                   129, 25);

    Frame1 =
        place(new QGroupBox(QStringLiteral("width measure "), client), "Frame1", 8, 520, 185, 81);
    // These three buttons choose what a press on the canvas does, read back through mode().
    Option3 = place(new QRadioButton(QStringLiteral("Image correction"), Frame1), "Option3", 16, 16,
                    129, 17);
    Option1 = place(new QRadioButton(QStringLiteral("Line 1"), Frame1), "Option1", 16, 32, 113, 17);
    Option2 = place(new QRadioButton(QStringLiteral("Line 2"), Frame1), "Option2", 88, 32, 57, 17);
    Label2 =
        place(new QLabel(QStringLiteral("Line2 - Line1 = "), Frame1), "Label2", 16, 56, 153, 17);
    Option3->setChecked(true); // radio buttons sharing a parent are exclusive
    addToolTips();
}

void MainWindow::addToolTips() {
    Command1->setToolTip(tr("Fit a polynomial of the chosen order to the points 1-8, measured "
                            "from the line A-B, and list the shift of every row"));
    Command4->setToolTip(tr("Shift every row of the image left by its listed shift; "
                            "the vacated right end turns grey"));
    Command2->setToolTip(tr("Save the row-shift table as a text file (row,shift per line)"));
    Command3->setToolTip(tr("Sum the darkness of every column and plot the profile in red "
                            "over the image"));
    Command5->setToolTip(tr("Save the column profile as a text file (column,value per line)"));
    Text1->setToolTip(tr("Order of the fitted polynomial, 0 to 6"));
    Option3->setToolTip(tr("Press on the canvas to move the nearest control point; drag to "
                           "follow the pointer"));
    Option1->setToolTip(tr("Press on the canvas to place measuring line 1 (red)"));
    Option2->setToolTip(tr("Press on the canvas to place measuring line 2 (green)"));
}

void MainWindow::createMenu() {
    // The Image menu has LOAD on Ctrl+O and SAVE on Ctrl+S; CLEAR has neither a shortcut nor a
    // tool tip.
    QMenu* image = menuBar()->addMenu(QStringLiteral("Image"));
    image->setObjectName(QStringLiteral("Image"));
    ImageLoad = image->addAction(QStringLiteral("LOAD"));
    ImageLoad->setObjectName(QStringLiteral("ImageLoad"));
    ImageLoad->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    ImageLoad->setToolTip(tr("Load an image onto the canvas"));
    ImageSave = image->addAction(QStringLiteral("SAVE"));
    ImageSave->setObjectName(QStringLiteral("ImageSave"));
    ImageSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ImageSave->setToolTip(tr("Save the canvas image as a 24-bit BMP file"));
    Imageclear = image->addAction(QStringLiteral("CLEAR"));
    Imageclear->setObjectName(QStringLiteral("Imageclear"));
}

// The later additions live in a menu of their own, so that the window's
// first menu stays exactly as it always was.
void MainWindow::createToolsMenu() {
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("Tools"));
    // Creates one named action in the Tools menu; an empty key sequence, passed below as {},
    // leaves the action without a shortcut.
    auto add = [tools](const char* name, const QString& text, QKeySequence shortcut,
                       const QString& tip) {
        QAction* action = tools->addAction(text);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(shortcut);
        action->setToolTip(tip);
        return action;
    };
    ToolsFindPoints =
        add("ToolsFindPoints", QStringLiteral("Find points"), QKeySequence(Qt::CTRL | Qt::Key_F),
            tr("Find the curved feature in the image shown and place the points "
               "1-8 on it and A, B on a vertical line beside it"));
    tools->addSeparator();
    ToolsUndo = add("ToolsUndo", QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z),
                    tr("Give back the image and the points as they were before the last step"));
    ToolsRedo = add("ToolsRedo", QStringLiteral("Redo"),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), tr("Do the undone step again"));
    tools->addSeparator();
    // The ellipsis marks actions that open a file dialog.
    ToolsLoadPoints = add("ToolsLoadPoints", QStringLiteral("Load points\u2026"), {},
                          tr("Read the ten points from a points file (x,y per line: A, B, 1-8)"));
    ToolsSavePoints = add("ToolsSavePoints", QStringLiteral("Save points\u2026"), {},
                          tr("Write the ten points as a points file, as rowshift-cli fit "
                             "--points reads it"));
    ToolsSaveCalibration =
        add("ToolsSaveCalibration", QStringLiteral("Save calibration\u2026"), {},
            tr("Write the last fit as a calibration file for rowshift-cli and Python"));
    tools->addSeparator();
    ToolsOpenFrames = add("ToolsOpenFrames", QStringLiteral("Open detector frames\u2026"), {},
                          tr("Open the window for detector frames: whole frames at their own "
                             "depth, the curvature found in them, the straightened frame and "
                             "the spectrum"));
    // With an empty history and no fit yet, this leaves Undo and Redo plainly captioned and
    // disabled, and Save calibration disabled.
    updateToolActions();
}

void MainWindow::connectEvents() {
    // textChanged fires for a programmatic setText as well as for typing, and startUp relies on
    // that.
    connect(Text1, &QLineEdit::textChanged, this, &MainWindow::orderTextChanged);
    connect(Picture1, &CanvasView::pressed, this, &MainWindow::canvasPressed);
    connect(Picture1, &CanvasView::moved, this, &MainWindow::canvasMoved);
    connect(Picture1, &CanvasView::released, this, &MainWindow::canvasReleased);
    connect(Command1, &QPushButton::clicked, this, &MainWindow::calculate);
    connect(Command4, &QPushButton::clicked, this, &MainWindow::correct);
    connect(Command2, &QPushButton::clicked, this, &MainWindow::storeParameters);
    connect(Command3, &QPushButton::clicked, this, &MainWindow::verticalAverage);
    connect(Command5, &QPushButton::clicked, this, &MainWindow::saveProfile);
    connect(ImageLoad, &QAction::triggered, this, &MainWindow::loadImage);
    connect(ImageSave, &QAction::triggered, this, &MainWindow::saveImage);
    connect(Imageclear, &QAction::triggered, this, &MainWindow::clearImage);
    connect(ToolsFindPoints, &QAction::triggered, this, &MainWindow::findPoints);
    connect(ToolsUndo, &QAction::triggered, this, &MainWindow::undo);
    connect(ToolsRedo, &QAction::triggered, this, &MainWindow::redo);
    connect(ToolsLoadPoints, &QAction::triggered, this, &MainWindow::loadPoints);
    connect(ToolsSavePoints, &QAction::triggered, this, &MainWindow::savePoints);
    connect(ToolsSaveCalibration, &QAction::triggered, this, &MainWindow::saveCalibration);
    connect(ToolsOpenFrames, &QAction::triggered, this, &MainWindow::openFramesWindow);
}

// A window of its own, beside this one: it closes by itself and is deleted
// then, and nothing of this window's state changes.
void MainWindow::openFramesWindow() {
    // Created without a parent, so it is a top-level window not owned by this one; each trigger
    // opens another, independent window.
    auto* frames = new FramesWindow(m_dialogs);
    frames->setAttribute(Qt::WA_DeleteOnClose);
    frames->show();
}

void MainWindow::startUp() {
    m_canvas.clear();
    // Start-up spans 0..512 on each axis, whereas a successful LOAD sets 0..511 instead.
    m_canvas.setScale(0, 512, 512, 0);
    m_state.Px = defaultPx();
    m_state.Py = defaultPy();
    m_canvas.clear();
    DrawPoints(m_canvas, m_state.Px, m_state.Py); // persistent: part of the image layer
    // Eight fit points and a fourth-order polynomial are the starting values; the order is then
    // read back through the order box.
    m_state.NData = 8;
    m_state.Order = 4;
    Text1->setText(numberText(m_state.Order)); // runs the order-box conversion
    refreshCanvas();
}

void MainWindow::refreshCanvas() {
    Picture1->update();
}

CanvasMode MainWindow::mode() const {
    // Option3 is checked at start and the buttons are exclusive, so when neither line option is
    // checked the mode is image correction.
    if (Option1->isChecked())
        return CanvasMode::Line1;
    if (Option2->isChecked())
        return CanvasMode::Line2;
    return CanvasMode::ImageCorrection;
}

void MainWindow::orderTextChanged(const QString& text) {
    // Runs on every keystroke, so half-typed or invalid text also goes through orderFromText; a
    // change of order records no undo step, and restore keeps it.
    m_state.Order = orderFromText(text);
}

void MainWindow::canvasPressed(float x, float y) {
    switch (mode()) {
    case CanvasMode::ImageCorrection: {
        // A press starts a drag: press to release is one step.
        WindowSnapshot before = snapshot();
        // pickControlPoint sets DragIndex to the point it picked, so the step name can be built
        // only after this call; it is the trimmed label of that point.
        pickControlPoint(m_state, m_canvas, x, y);
        recordStep(QStringLiteral("Move point ") + controlPointLabel(m_state.DragIndex).trimmed(),
                   std::move(before));
        break;
    }
    case CanvasMode::Line1:
    case CanvasMode::Line2:
        // Placing a measuring line records no undo step; its x and the caption returned for Label2
        // are only captured by the next snapshot.
        Label2->setText(placeMeasuringLine(m_state, m_canvas, mode(), x));
        break;
    }
    refreshCanvas();
}

void MainWindow::canvasMoved(float x, float y) {
    // Moves with no drag under way are ignored; moves during a drag record no step of their own,
    // so one undo returns the points to where they were at the press.
    if (m_state.Dragging != 1)
        return;
    dragControlPoint(m_state, m_canvas, x, y);
    refreshCanvas();
}

void MainWindow::canvasReleased() {
    // Ends the drag without an undo step, since the step was recorded at the press.
    endDrag(m_state);
}

void MainWindow::calculate() {
    // Taken before anything changes, but recorded only if the fit goes through; the early return
    // below drops it.
    WindowSnapshot before = snapshot();
    FitRequest request;
    request.Px = m_state.Px;
    request.Py = m_state.Py;
    request.NData = m_state.NData;
    request.Order = m_state.Order;
    request.Coef = m_state.Coef;

    const FitResult fit = calculateFit(request);
    // A singular fit warns but goes on: its table and list still replace the old ones, and only
    // LastFit stays empty. If a fit warning also comes back, both messages show and nothing
    // changes.
    if (fit.singular)
        m_dialogs.warning(QLatin1String(SingularMatrixTitle), QLatin1String(SingularMatrixText));
    if (fit.warning) {
        m_dialogs.warning(fit.warning->title, fit.warning->text);
        return; // the table, the list and the coefficients stay as they were
    }

    m_state.FitPos = fit.FitPos;
    m_state.FitDev = fit.FitDev;
    m_state.Coef = fit.Coef;
    m_state.RowShift = fit.RowShift;
    // A singular fit has no coefficients of these points to save.
    m_state.LastFit.reset();
    if (!fit.singular)
        m_state.LastFit = FittedPoints{m_state.Px, m_state.Py, m_state.Order};

    // The canvas is cleared and redrawn: the points, then the fitted curve in blue on top.
    m_canvas.clear();
    DrawPoints(m_canvas, m_state.Px, m_state.Py);
    drawCurve(fit.curve);
    showList(fit.listEntries);
    // The step is named by the button caption, so Undo then reads "Undo CALCULATE(LSM)";
    // recordStep also enables Save calibration when LastFit was just set.
    recordStep(Command1->text(), std::move(before));
    refreshCanvas();
}

void MainWindow::showList(const QStringList& entries) {
    // m_listEntries mirrors List1, so snapshots copy the list without reading the widget and
    // restore can compare against it.
    m_listEntries = entries;
    List1->clear();
    List1->addItems(entries);
}

void MainWindow::drawCurve(const std::vector<CurvePoint>& curve) {
    // Joins consecutive curve points with blue segments; a curve with fewer than two points draws
    // nothing.
    for (std::size_t i = 1; i < curve.size(); ++i)
        m_canvas.line(curve[i - 1].x, curve[i - 1].y, curve[i].x, curve[i].y, colours::Blue);
}

void MainWindow::correct() {
    WindowSnapshot before = snapshot();
    {
        BusyWork work(ProgressBar2, 511);
        // Before any CALCULATE(LSM), RowShift holds the zeros WindowState starts with.
        correctRows(m_canvas, m_state.RowShift, work.progress());
    }
    recordStep(Command4->text(), std::move(before));
    refreshCanvas();
}

void MainWindow::verticalAverage() {
    WindowSnapshot before = snapshot();
    {
        BusyWork work(ProgressBar2, 511);
        // Qualified with the namespace so that it calls the free function and not this slot of the
        // same name; it fills m_state.Profile, which Save writes out.
        rowshift::verticalAverage(m_canvas, m_state.Profile, work.progress());
    }
    recordStep(Command3->text(), std::move(before));
    refreshCanvas();
}

void MainWindow::storeParameters() {
    // No filter for the shift table. FilePath takes whatever the dialog returns, so a cancel
    // leaves it empty.
    m_commonDialog.setFilter(QString());
    m_state.FilePath = m_commonDialog.showSave();
    if (m_state.FilePath.isEmpty())
        return;
    const QString error = saveShiftTable(m_state.FilePath, m_state.RowShift);
    if (!error.isEmpty())
        m_dialogs.warning(tr("Shift table not saved"), error);
}

void MainWindow::saveProfile() {
    m_commonDialog.setFilter(QString());
    const QString name = m_commonDialog.showSave(); // FilePath stays as it is
    if (name.isEmpty())
        return;
    // Writes m_state.Profile as the last Vertical Average left it, or the zeros it starts with if
    // none has run.
    const QString error = rowshift::saveProfile(name, m_state.Profile);
    if (!error.isEmpty())
        m_dialogs.warning(tr("Profile not saved"), error);
}

void MainWindow::loadImage() {
    // Taken before the dialog; a cancel or a failed load records no step, but the points are still
    // drawn below.
    WindowSnapshot before = snapshot();
    m_commonDialog.setFilter(QStringLiteral("bmp|*.bmp|"));
    m_state.FilePath = m_commonDialog.showOpen();
    if (!m_state.FilePath.isEmpty()) {
        const LoadedImage loaded = loadImageOrFrame(m_state.FilePath);
        if (loaded.ok()) {
            m_canvas.setBackgroundPicture(loaded.image);
            m_canvas.setPersistent(false);
            // Under this scale pixel column j, row r is logical (j, 511 - r), the mapping
            // findControlPoints works with.
            m_canvas.setScale(0, 511, 511, 0);
            recordStep(ImageLoad->text(), std::move(before));
        } else {
            // Picture, image layer and scale stay as they were.
            m_dialogs.warning(tr("Image not loaded"), loaded.error);
        }
    }
    // Runs on every path, whether or not an image was loaded, so the control points are shown
    // after any use of LOAD.
    DrawPoints(m_canvas, m_state.Px, m_state.Py);
    refreshCanvas();
}

void MainWindow::saveImage() {
    // FilePath is overwritten with the dialog's answer, which is empty on a cancel.
    m_state.FilePath = m_commonDialog.showSave();
    if (m_state.FilePath.isEmpty())
        return;
    const QString error = rowshift::saveImage(m_canvas.image(), m_state.FilePath);
    if (!error.isEmpty())
        m_dialogs.warning(tr("Image not saved"), error);
}

// CLEAR is in the menu but has no action.
void MainWindow::clearImage() {}

WindowSnapshot MainWindow::snapshot() const {
    // The width caption is stored as shown rather than rebuilt from Line1X and Line2X.
    return WindowSnapshot{m_state, m_canvas.snapshot(), m_listEntries, Label2->text()};
}

// The order box stays as typed, and so does the order read from it; a drag
// under way ends; the file dialogs remember what they remembered.
void MainWindow::restore(const WindowSnapshot& snapshot) {
    const std::int16_t order = m_state.Order;
    const QString filePath = m_state.FilePath;
    m_state = snapshot.state;
    m_state.Order = order;
    m_state.FilePath = filePath;
    m_state.Dragging = 0;
    m_canvas.restore(snapshot.canvas);
    // Comparing buffer pointers and sizes skips rebuilding List1 when the restored list is the one
    // already shown; a list with equal text in a different buffer is still shown again.
    if (snapshot.listEntries.constData() != m_listEntries.constData() ||
        snapshot.listEntries.size() != m_listEntries.size())
        showList(snapshot.listEntries);
    Label2->setText(snapshot.widthCaption);
}

void MainWindow::recordStep(const QString& name, WindowSnapshot before) {
    // push clears the redo steps, so a new step after an undo makes the undone steps unreachable.
    m_history.push(name, std::move(before));
    updateToolActions();
}

void MainWindow::updateToolActions() {
    const QString undoName = m_history.undoName();
    // After CALCULATE(LSM), for example, the action reads "Undo CALCULATE(LSM)"; with nothing to
    // undo it reads "Undo" and is disabled below.
    ToolsUndo->setText(undoName.isEmpty() ? QStringLiteral("Undo")
                                          : QStringLiteral("Undo ") + undoName);
    ToolsUndo->setEnabled(m_history.canUndo());
    const QString redoName = m_history.redoName();
    ToolsRedo->setText(redoName.isEmpty() ? QStringLiteral("Redo")
                                          : QStringLiteral("Redo ") + redoName);
    ToolsRedo->setEnabled(m_history.canRedo());
    // Save calibration follows LastFit, so this must run after anything that can change it: a fit,
    // an undo or a redo.
    ToolsSaveCalibration->setEnabled(m_state.LastFit.has_value());
}

void MainWindow::undo() {
    // The current snapshot goes into the history so that redo can return to it; with nothing to
    // undo, nothing is restored, but the actions and canvas are still refreshed.
    if (auto before = m_history.undo(snapshot()))
        restore(*before);
    updateToolActions();
    refreshCanvas();
}

void MainWindow::redo() {
    if (auto after = m_history.redo(snapshot()))
        restore(*after);
    updateToolActions();
    refreshCanvas();
}

// The points move and the overlay shows them, as after a drag.
void MainWindow::placePoints(const PointCoordinates& Px, const PointCoordinates& Py) {
    // Records no step: callers take the snapshot before this call and record the step after it.
    m_state.Px = Px;
    m_state.Py = Py;
    m_canvas.clear();
    DrawPoints(m_canvas, m_state.Px, m_state.Py);
    refreshCanvas();
}

void MainWindow::findPoints() {
    // Works on the image layer and scale now shown, so after a LOAD it uses that load's 0..511
    // mapping.
    const FoundControlPoints found = findControlPoints(m_canvas.imageLayer(), m_canvas.scale());
    if (!found.ok()) {
        m_dialogs.warning(tr("No feature found"), found.error); // the points stay
        return;
    }
    // The failure check comes before this snapshot, so a failed search leaves no undo step.
    WindowSnapshot before = snapshot();
    placePoints(found.Px, found.Py);
    recordStep(ToolsFindPoints->text(), std::move(before));
}

void MainWindow::loadPoints() {
    m_commonDialog.setFilter(QStringLiteral("points|*.points|"));
    const QString name = m_commonDialog.showOpen();
    if (name.isEmpty())
        return;
    const PointsRead read = readPointsFile(name);
    if (!read.ok()) {
        m_dialogs.warning(tr("Points not loaded"), read.error); // the points stay
        return;
    }
    WindowSnapshot before = snapshot();
    placePoints(read.Px, read.Py);
    // A literal name rather than the action text, so the caption reads "Undo Load points" without
    // the ellipsis.
    recordStep(QStringLiteral("Load points"), std::move(before));
}

void MainWindow::savePoints() {
    m_commonDialog.setFilter(QStringLiteral("points|*.points|"));
    const QString name = m_commonDialog.showSave();
    if (name.isEmpty())
        return;
    // Writes the current points, which may differ from the points of the last fit that Save
    // calibration uses.
    const QString error = savePointsFile(name, m_state.Px, m_state.Py);
    if (!error.isEmpty())
        m_dialogs.warning(tr("Points not saved"), error);
}

void MainWindow::saveCalibration() {
    if (!m_state.LastFit)
        return; // greyed out: no fit to save
    m_commonDialog.setFilter(QStringLiteral("calibration|*.json|"));
    const QString name = m_commonDialog.showSave();
    if (name.isEmpty())
        return;
    // Uses the points and order kept from the last fit, not the current points, so moving the
    // points after a fit does not change what is saved until CALCULATE(LSM) runs again.
    const FittedPoints& fit = *m_state.LastFit;
    const std::optional<Calibration> calibration =
        calibrationFromPoints(fit.Px, fit.Py, fit.Order, Canvas::Size, Canvas::Size);
    if (!calibration) {
        m_dialogs.warning(tr("Calibration not saved"),
                          tr("The last fit gives no calibration: CALCULATE(LSM) again."));
        return;
    }
    const QString error = writeCalibrationFile(name, *calibration);
    if (!error.isEmpty())
        m_dialogs.warning(tr("Calibration not saved"), error);
}

} // namespace rowshift
