// The Tools menu, driven through the window's own actions and scripted
// dialogs: undo and redo, finding the points, and the points and
// calibration files.

#include "TestMain.h"

#include "CliRunner.h"
#include "PointFixtures.h"
#include "ScriptedDialogs.h"
#include "TestFiles.h"
#include "app/CanvasView.h"
#include "app/MainWindow.h"
#include "frame/Frame.h"
#include "imageops/FrameShift.h"
#include "io/PointsFile.h"
#include "model/CalibrationFile.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>

using namespace rowshift;

namespace {

// QFINDTESTDATA looks the name up under the examples folder next to the test sources, so the tests
// run from any build folder; it returns an empty string when the file is not found.
QString example(const char* name) {
    return QFINDTESTDATA(QStringLiteral("../examples/%1").arg(QLatin1String(name)));
}

// The centre lines of the examples' bands, as examples/make-examples.py
// draws them: x against the logical height y.
using BandCentre = double (*)(double);
// t is 0 at y = 256 and ±1 at y = 480 and y = 32, so the centre is 236 in the middle and 236 + 48
// = 284 at both ends.
double parabola24(double y) {
    const double t = (y - 256) / 224;
    return 236 + 48 * t * t;
}
// Centre 300 at y = 256, falling to 300 - 30 = 270 at y = 32 and y = 480.
double parabola8(double y) {
    const double t = (y - 256) / 224;
    return 300 - 30 * t * t;
}
// Odd in t: 256 at y = 256, 256 + 10 + 26 = 292 at y = 480 and 256 - 36 = 220 at y = 32, which
// makes an S-bend.
double cubic(double y) {
    const double t = (y - 256) / 224;
    return 256 + 10 * t + 26 * t * t * t;
}

// Format, size and byte count are compared first, so memcmp only runs when both buffers have the
// same length; it covers whole scanlines, including any padding at the end of each line.
bool sameBytes(const QImage& a, const QImage& b) {
    return a.format() == b.format() && a.size() == b.size() && a.sizeInBytes() == b.sizeInBytes() &&
           std::memcmp(a.constBits(), b.constBits(), std::size_t(a.sizeInBytes())) == 0;
}

// Returns the texts of the List1 widget in display order; after CALCULATE(LSM) it holds one entry
// per row, 512 in all.
QStringList listed(MainWindow& window) {
    QStringList entries;
    const auto* list = window.findChild<QListWidget*>(QStringLiteral("List1"));
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

// The window with its scripted dialogs, and the menu items and buttons by
// the names the window gives them.
struct Session {
    // Declared before the window so it is built first and outlives the window that holds it.
    ScriptedDialogs dialogs;
    MainWindow window{dialogs};

    QAction* action(const char* name) { return window.findChild<QAction*>(QLatin1String(name)); }
    void trigger(const char* name) { action(name)->trigger(); }
    void click(const char* name) { window.findChild<QPushButton*>(QLatin1String(name))->click(); }
    // Loads the one answer the scripted file dialog gives to the next request, then triggers; an
    // empty QString makes the dialog act as cancelled.
    void triggerWithFile(const char* name, const QString& file) {
        dialogs.fileAnswers = {file};
        trigger(name);
    }
    // Returns a reference to the window's live layer, so the tests copy() it whenever they need to
    // compare with a later state.
    const QImage& layer() { return window.canvas().imageLayer(); }

    // Presses on the pixel under `from`, drags through a few positions and
    // releases on `to` (logical coordinates of the current scale).
    void drag(QPointF from, QPointF to) {
        // The mouse events go to the picture widget itself, so its own press, move and release
        // handlers do the work.
        QWidget* view = window.findChild<QWidget*>(QStringLiteral("Picture1"));
        const CanvasScale& scale = window.canvas().scale();
        auto send = [&](QEvent::Type type, QPointF logical) {
            // scale.column and scale.row turn logical coordinates into widget pixels; Border adds
            // the frame drawn around the picture.
            const QPointF local(*scale.column(logical.x()) + CanvasView::Border,
                                *scale.row(logical.y()) + CanvasView::Border);
            // Press and moves carry LeftButton as held, while the release carries no held button,
            // as a real release would.
            QMouseEvent event(type, local, view->mapToGlobal(local), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            // sendEvent delivers at once, so the window state already shows the drag when drag()
            // returns.
            QApplication::sendEvent(view, &event);
        };
        send(QEvent::MouseButtonPress, from);
        // Four moves at quarter steps: from (100, 100) to (200, 150) they pass (125, 112.5), (150,
        // 125), (175, 137.5) and end at (200, 150).
        for (int i = 1; i <= 4; ++i)
            send(QEvent::MouseMove, from + (to - from) * i / 4);
        send(QEvent::MouseButtonRelease, to);
    }
};

} // namespace

class ToolsTest : public QObject {
    Q_OBJECT
private slots:
    // The Tools menu must be the second entry of the menu bar; separators are skipped, and each
    // item is written as name=text=shortcut, with nothing after the last = for items with no
    // shortcut.
    void toolsMenuFollowsTheImageMenu() {
        Session s;
        const QList<QAction*> menus = s.window.menuBar()->actions();
        QCOMPARE(menus.size(), 2);
        QCOMPARE(menus[1]->text(), QStringLiteral("&Tools")); // Alt+T
        QStringList items;
        for (QAction* a : menus[1]->menu()->actions()) {
            if (!a->isSeparator())
                items << a->objectName() + "=" + a->text() + "=" + a->shortcut().toString();
        }
        QCOMPARE(items,
                 QStringList({"ToolsFindPoints=Find points=Ctrl+F", "ToolsUndo=Undo=Ctrl+Z",
                              "ToolsRedo=Redo=Ctrl+Shift+Z", "ToolsLoadPoints=Load points\u2026=",
                              "ToolsSavePoints=Save points\u2026=",
                              "ToolsSaveCalibration=Save calibration\u2026=",
                              "ToolsOpenFrames=Open detector frames\u2026="}));
        // At start-up there is no fit to save and no step to undo or redo.
        QVERIFY(!s.action("ToolsSaveCalibration")->isEnabled());
        QVERIFY(!s.action("ToolsUndo")->isEnabled());
        QVERIFY(!s.action("ToolsRedo")->isEnabled());
    }

    // CORRECT must change the layer, and undoing it must restore both layers byte for byte.
    void undoAfterCorrectGivesBackTheImageByteForByte() {
        Session s;
        s.triggerWithFile("ImageLoad", example("parabola-24bit.bmp"));
        s.triggerWithFile("ToolsLoadPoints", example("parabola-24bit.points"));
        s.click("Command1"); // CALCULATE(LSM)
        const QImage before = s.layer().copy();
        const QImage overlayBefore = s.window.canvas().overlay().copy();
        s.click("Command4"); // CORRECT
        const QImage corrected = s.layer().copy();
        QVERIFY(!sameBytes(before, corrected));
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo CORRECT"));

        s.trigger("ToolsUndo");
        QVERIFY(sameBytes(s.layer(), before));
        QVERIFY(sameBytes(s.window.canvas().overlay(), overlayBefore)); // points and curve
        // After the undo, the Undo text names the next older step and Redo names the step just
        // undone.
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo CALCULATE(LSM)"));
        QCOMPARE(s.action("ToolsRedo")->text(), QStringLiteral("Redo CORRECT"));

        s.trigger("ToolsRedo");
        QVERIFY(sameBytes(s.layer(), corrected));
        // Once the newest step is redone, nothing is left to redo and the label drops back to
        // plain "Redo".
        QVERIFY(!s.action("ToolsRedo")->isEnabled());
        QCOMPARE(s.action("ToolsRedo")->text(), QStringLiteral("Redo"));
        // A second CORRECT after the undo shifts the original once, not twice.
        s.trigger("ToolsUndo");
        s.click("Command4");
        QVERIFY(sameBytes(s.layer(), corrected));
        QVERIFY(s.dialogs.warnings.isEmpty());
    }

    // The layer shown at start-up is captured before any LOAD so it can be compared after undoing
    // that LOAD.
    void undoAcrossLoad() {
        Session s;
        const QImage startUp = s.layer().copy();
        s.triggerWithFile("ImageLoad", example("parabola-8bit.bmp"));
        const QImage loaded = s.layer().copy();
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo LOAD"));

        s.trigger("ToolsUndo");
        QVERIFY(sameBytes(s.layer(), startUp));
        // The start-up canvas has y1 = 512 and is persistent, while a loaded image has y1 = 511
        // and is not persistent; undo and redo must restore both the scale and the flag.
        QCOMPARE(s.window.canvas().scale().y1, 512.0); // the start-up scale
        QVERIFY(s.window.canvas().persistent());
        QVERIFY(!s.action("ToolsUndo")->isEnabled());

        s.trigger("ToolsRedo");
        QVERIFY(sameBytes(s.layer(), loaded));
        QCOMPARE(s.window.canvas().scale().y1, 511.0);
        QVERIFY(!s.window.canvas().persistent());

        // A cancelled or failed load is no step.
        s.triggerWithFile("ImageLoad", QString());
        s.triggerWithFile("ImageLoad", example("parabola-24bit.points")); // not an image
        // After the redo, LOAD is the only step, and neither the cancelled nor the unreadable LOAD
        // adds one.
        QCOMPARE(s.window.history().undoCount(), 1);
    }

    // Px[4] is the point shown as "point 3", since indices 0 and 1 hold A and B and index i shows
    // as point i - 1; a press, four moves and a release must be undone as one step.
    void aDragIsUndoneInOneStep() {
        Session s;
        s.triggerWithFile("ImageLoad", example("parabola-24bit.bmp"));
        const WindowState before = s.window.state();
        const QImage overlayBefore = s.window.canvas().overlay().copy();
        s.drag(QPointF(before.Px[4], before.Py[4]), QPointF(200, 150));
        const float dragged = s.window.state().Px[4];
        // The drag ends at logical x = 200, which the widget can only reach to within half a
        // pixel.
        QVERIFY(std::abs(dragged - 200) < 0.5f);
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo Move point 3"));

        s.trigger("ToolsUndo");
        QCOMPARE(s.window.state().Px, before.Px);
        QCOMPARE(s.window.state().Py, before.Py);
        QVERIFY(sameBytes(s.window.canvas().overlay(), overlayBefore));
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo LOAD"));

        s.trigger("ToolsRedo");
        QCOMPARE(s.window.state().Px[4], dragged);
        // Redo must not leave the window in its dragging state.
        QCOMPARE(s.window.state().Dragging, std::int16_t(0));
    }

    // The table, the list and the profile come back; the order box keeps
    // what was typed in it since.
    void undoGivesBackWhatTheWindowShows() {
        // Fits, then Vertical Average, then types 2 in the order box, so two steps are undone
        // while the typed order is not part of the history.
        Session s;
        s.triggerWithFile("ImageLoad", example("parabola-24bit.bmp"));
        s.triggerWithFile("ToolsLoadPoints", example("parabola-24bit.points"));
        s.click("Command1");
        const QStringList fitted = listed(s.window);
        const auto table = s.window.state().RowShift;
        QCOMPARE(fitted.size(), 512);
        s.click("Command3"); // Vertical Average
        QVERIFY(s.window.state().Profile[256] > 0);
        auto* order = s.window.findChild<QLineEdit*>(QStringLiteral("Text1"));
        order->setText(QStringLiteral("2"));

        s.trigger("ToolsUndo"); // Vertical Average
        // Undoing Vertical Average clears the profile but keeps the fitted list shown.
        QCOMPARE(s.window.state().Profile[256], 0.0f);
        QCOMPARE(listed(s.window), fitted);
        s.trigger("ToolsUndo"); // CALCULATE(LSM)
        // Undoing CALCULATE(LSM) empties the list and zeroes the shift table, yet the order box
        // and Order keep the 2 typed after the fit.
        QVERIFY(listed(s.window).isEmpty());
        QCOMPARE(s.window.state().RowShift[0], std::int16_t(0));
        QCOMPARE(order->text(), QStringLiteral("2"));
        QCOMPARE(s.window.state().Order, std::int16_t(2));

        s.trigger("ToolsRedo");
        QCOMPARE(listed(s.window), fitted);
        QCOMPARE(s.window.state().RowShift, table);
        QCOMPARE(s.window.state().Order, std::int16_t(2));
    }

    // Each row pairs an example image with the function its band centre follows.
    void findPointsPlacesThemOnTheBand_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<BandCentre>("centre");
        QTest::newRow("dark band bowing right, 24-bit BMP")
            << example("parabola-24bit.bmp") << BandCentre(parabola24);
        QTest::newRow("dark band bowing left, 8-bit BMP")
            << example("parabola-8bit.bmp") << BandCentre(parabola8);
        QTest::newRow("S-bend, grey PNG") << example("cubic.png") << BandCentre(cubic);
    }
    // Points 1 to 8 (indices 2 to 9) must lie within one pixel of the band centre at their own
    // height and climb in Py.
    void findPointsPlacesThemOnTheBand() {
        QFETCH(QString, image);
        QFETCH(BandCentre, centre);
        Session s;
        s.triggerWithFile("ImageLoad", image);
        s.trigger("ToolsFindPoints");
        QVERIFY(s.dialogs.warnings.isEmpty());
        const WindowState& state = s.window.state();
        for (int i = 2; i < 10; ++i) {
            QVERIFY2(std::abs(state.Px[i] - centre(state.Py[i])) <= 1.0,
                     qPrintable(QStringLiteral("point %1 at (%2, %3)")
                                    .arg(i - 1)
                                    .arg(state.Px[i])
                                    .arg(state.Py[i])));
            if (i > 2)
                QVERIFY(state.Py[i] > state.Py[i - 1]); // bottom to top
        }
        // A and B: one vertical line spanning the heights of 1..8.
        QCOMPARE(state.Px[0], state.Px[1]);
        QCOMPARE(state.Py[0], state.Py[2]);
        QCOMPARE(state.Py[1], state.Py[9]);
        QVERIFY(state.Py[9] - state.Py[2] > 400); // the band spans the image
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo Find points"));

        // The found points are then fitted and applied; every corrected row's dark centre must lie
        // within one pixel of row 256's, so the band has become straight.
        s.click("Command1"); // CALCULATE(LSM), as always
        s.click("Command4"); // CORRECT
        QVERIFY(s.dialogs.warnings.isEmpty());
        const double straight = darkCentre(s.layer(), 256);
        for (int row = 0; row < 512; ++row)
            QVERIFY2(std::abs(darkCentre(s.layer(), row) - straight) <= 1.0,
                     qPrintable(QString::number(row)));
    }

    // A white 512 by 512 BMP has no band to find.
    void findPointsWithoutAFeatureSaysSoAndChangesNothing() {
        QTemporaryDir dir;
        const QString blank = dir.filePath(QStringLiteral("blank.bmp"));
        QImage white(512, 512, QImage::Format_RGB32);
        white.fill(Qt::white);
        QVERIFY(white.save(blank, "BMP"));
        Session s;
        s.triggerWithFile("ImageLoad", blank);
        const WindowState before = s.window.state();
        s.trigger("ToolsFindPoints");
        // The search gives exactly one warning, titled "No feature found", leaves the points where
        // they were and adds no step, so Undo still names LOAD.
        QCOMPARE(s.dialogs.warnings.size(), 1);
        QCOMPARE(s.dialogs.warnings[0].title, QStringLiteral("No feature found"));
        QVERIFY(!s.dialogs.warnings[0].text.isEmpty());
        QCOMPARE(s.window.state().Px, before.Px);
        QCOMPARE(s.window.state().Py, before.Py);
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo LOAD"));
    }

    // A canvas left by CORRECT with a wild table (from a random session):
    // grey ends fill most of it under a steep curve, and a line of a profile
    // crosses it. The finder's fit runs far outside the image here; Find
    // points must still either place finite points or say that it found
    // nothing.
    void findPointsOnAWildlyCorrectedCanvas() {
        // The load itself must give no warning, and after Find points all ten coordinates must be
        // finite, whatever warning the search gives.
        Session s;
        s.triggerWithFile("ImageLoad", QFINDTESTDATA("data/wild-canvas.png"));
        QVERIFY(s.dialogs.warnings.isEmpty());
        s.trigger("ToolsFindPoints");
        for (int i = 0; i < 10; ++i)
            QVERIFY(std::isfinite(s.window.state().Px[i]) && std::isfinite(s.window.state().Py[i]));
    }

    // Find points must move the points, and one undo must restore them and the overlay byte for
    // byte.
    void findPointsIsUndone() {
        Session s;
        s.triggerWithFile("ImageLoad", example("parabola-24bit.bmp"));
        const WindowState before = s.window.state();
        const QImage overlay = s.window.canvas().overlay().copy();
        s.trigger("ToolsFindPoints");
        QVERIFY(s.window.state().Px != before.Px);
        s.trigger("ToolsUndo");
        QCOMPARE(s.window.state().Px, before.Px);
        QCOMPARE(s.window.state().Py, before.Py);
        QVERIFY(sameBytes(s.window.canvas().overlay(), overlay));
    }

    // The saved calibration moves every row by exactly the shift the
    // window lists for it, whatever is typed in the order box since.
    void savedCalibrationMovesEveryRowByTheListedShift() {
        // Save calibration stays disabled after Find points and is enabled only once
        // CALCULATE(LSM) has fitted.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("window.json"));
        Session s;
        s.triggerWithFile("ImageLoad", example("parabola-24bit.bmp"));
        s.trigger("ToolsFindPoints");
        QVERIFY(!s.action("ToolsSaveCalibration")->isEnabled());
        s.click("Command1");
        QVERIFY(s.action("ToolsSaveCalibration")->isEnabled());
        // The 2 is typed only after the fit, so the saved file must still record order 4.
        s.window.findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(QStringLiteral("2"));
        s.triggerWithFile("ToolsSaveCalibration", file);
        QVERIFY(s.dialogs.warnings.isEmpty());
        // The scripted dialog records each request, and this one must have been a save dialog.
        QVERIFY(s.dialogs.fileRequests.last().save);

        const CalibrationRead read = readCalibrationFile(file);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.calibration.height, 512);
        QCOMPARE(read.calibration.deviation.order(), 4);
        // The calibration stores the point positions it was fitted from.
        QCOMPARE(read.calibration.origin.Px, s.window.state().Px);
        QCOMPARE(read.calibration.origin.Py, s.window.state().Py);

        // Every pixel of a frame tells where it came from.
        Frame frame(512, 512, SampleType::UInt32);
        // Each sample encodes its source: row 10, column 45 holds 10 * 1000 + 45 + 1 = 10046, so
        // after a whole-pixel shift column 0 shows which column moved there.
        for (int row = 0; row < 512; ++row) {
            auto samples = frame.row<std::uint32_t>(row);
            for (int column = 0; column < 512; ++column)
                samples[std::size_t(column)] = std::uint32_t(row * 1000 + column + 1);
        }
        // Takes the per-row shifts from the file alone, not from the window, and applies them with
        // whole-pixel shifting.
        const std::vector<double> shifts = read.calibration.shiftsByPixelRow(512);
        const Frame moved = shiftedFrame(frame, shifts, ShiftOptions{ShiftKind::Whole, 0});
        const auto& table = s.window.state().RowShift;
        // The largest listed shift must be over 40 pixels, so a wrong row or sign could not pass
        // unnoticed.
        QVERIFY(*std::max_element(table.begin(), table.end()) > 40);
        for (int row = 0; row < 512; ++row) {
            // The table is indexed from the bottom: pixel row r uses entry 511 - r, so the top row
            // reads entry 511; column 0 must then hold what was at column listedShift.
            const int listedShift = table[std::size_t(511 - row)];
            const auto samples = moved.row<std::uint32_t>(row);
            QVERIFY2(samples[0] == std::uint32_t(row * 1000 + listedShift + 1),
                     qPrintable(QStringLiteral("row %1").arg(row)));
        }

        // rowshift-cli moves the rows of a 16-bit frame by the same shifts.
        QImage grey(512, 512, QImage::Format_Grayscale16);
        // row % 100 keeps values within 16 bits: the largest is 512 * 99 + 511 + 1 = 51200.
        for (int row = 0; row < 512; ++row) {
            auto* line = reinterpret_cast<quint16*>(grey.scanLine(row));
            for (int column = 0; column < 512; ++column)
                line[column] = quint16(512 * (row % 100) + column + 1);
        }
        const QString input = dir.filePath(QStringLiteral("frame.png"));
        QVERIFY(grey.save(input, "PNG"));
        const QString outFolder = dir.filePath(QStringLiteral("out"));
        // Runs the command-line tool's apply with the saved file and whole-pixel shifts; the
        // output keeps the input's name in the out folder.
        const CliRun run = runRowshiftCli({QStringLiteral("apply"), QStringLiteral("--calibration"),
                                           file, QStringLiteral("--shift"), QStringLiteral("whole"),
                                           QStringLiteral("-o"), outFolder, input});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QImage applied(QDir(outFolder).filePath(QStringLiteral("frame.png")));
        QCOMPARE(applied.format(), QImage::Format_Grayscale16);
        for (int row = 0; row < 512; ++row) {
            const int listedShift = table[std::size_t(511 - row)];
            const auto* line = reinterpret_cast<const quint16*>(applied.constScanLine(row));
            // Same check as for the frame above: column 0 of pixel row r must hold the source
            // column given by table entry 511 - r.
            QVERIFY2(line[0] == quint16(512 * (row % 100) + listedShift + 1),
                     qPrintable(QStringLiteral("row %1").arg(row)));
        }

        // Undoing the fit takes the calibration away again.
        s.trigger("ToolsUndo");
        QVERIFY(!s.action("ToolsSaveCalibration")->isEnabled());
    }

    // Twenty-five drags cycle through points 1 to 8 (indices 2 to 9), and CORRECT follows every
    // fifth drag (i = 4, 9, 14, 19, 24).
    void undoesTwentyFiveStepsBack() {
        Session s;
        s.triggerWithFile("ImageLoad", example("parabola-24bit.bmp"));
        const WindowState start = s.window.state();
        const QImage startLayer = s.layer().copy();
        for (int i = 0; i < 25; ++i) {
            const int point = 2 + i % 8;
            const WindowState& now = s.window.state();
            s.drag(QPointF(now.Px[point], now.Py[point]), QPointF(100 + i, 50 + 10 * i));
            if (i % 5 == 4)
                s.click("Command4"); // CORRECT, with the zero table: the layer stays
        }
        // 1 LOAD + 25 drags + 5 CORRECTs = 31 steps, all kept, so the history must hold at least
        // 31.
        QCOMPARE(s.window.history().undoCount(), 26 + 5);
        // Thirty undos take back every step but LOAD, so LOAD must be next and the points and
        // layer must be as loaded.
        for (int i = 0; i < 30; ++i)
            s.trigger("ToolsUndo");
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo LOAD"));
        QCOMPARE(s.window.state().Px, start.Px);
        QCOMPARE(s.window.state().Py, start.Py);
        QVERIFY(sameBytes(s.layer(), startLayer));
    }

    // Saved points reloaded must restore the exact positions and give the same fitted list.
    void pointsSavedAndLoadedBackGiveTheSameTable() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("placed.points"));
        Session s;
        s.triggerWithFile("ImageLoad", example("parabola-24bit.bmp"));
        // Points where the mouse leaves them: off the whole pixels.
        const WindowState& state = s.window.state();
        // Targets such as (256, 140) for i = 2 and (277, 490) for i = 9 pass through the widget's
        // mapping, so the points land off whole pixels.
        for (int i = 2; i < 10; ++i)
            s.drag(QPointF(state.Px[i], state.Py[i]), QPointF(250 + 3 * i, 40 + 50 * i));
        s.click("Command1");
        const QStringList fitted = listed(s.window);
        // state is a reference to the live state, so the positions are copied here before the next
        // drag moves point 4.
        const auto placedX = state.Px, placedY = state.Py;
        s.triggerWithFile("ToolsSavePoints", file);
        QVERIFY(s.dialogs.fileRequests.last().save);

        s.drag(QPointF(state.Px[5], state.Py[5]), QPointF(400, 300));
        // Loading restores exact positions and is its own undo step named "Load points".
        s.triggerWithFile("ToolsLoadPoints", file);
        QCOMPARE(state.Px, placedX);
        QCOMPARE(state.Py, placedY);
        QCOMPARE(s.action("ToolsUndo")->text(), QStringLiteral("Undo Load points"));
        s.click("Command1");
        QCOMPARE(listed(s.window), fitted);
        QVERIFY(s.dialogs.warnings.isEmpty());
    }

    void aMalformedPointsFileNamesTheLineAndChangesNothing() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("bad.points"));
        writePlainly(file, "# ten points\n1,2\n3,4\n5;6\n");
        Session s;
        const WindowState before = s.window.state();
        const QImage layer = s.layer().copy();
        s.triggerWithFile("ToolsLoadPoints", file);
        QCOMPARE(s.dialogs.warnings.size(), 1);
        const QString text = s.dialogs.warnings[0].text;
        QVERIFY2(text.contains(QStringLiteral("bad.points")) &&
                     text.contains(QStringLiteral("Line 4")),
                 qPrintable(text));
        QCOMPARE(s.window.state().Px, before.Px);
        QVERIFY(sameBytes(s.layer(), layer));
        QVERIFY(!s.action("ToolsUndo")->isEnabled());
    }
};

// Builds the test's main; the moc include is needed because ToolsTest declares Q_OBJECT in this
// .cpp file.
ROWSHIFT_TEST_MAIN(ToolsTest)
#include "tst_tools.moc"
