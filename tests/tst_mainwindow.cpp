/*
 * Qt Test cases that each build a fresh MainWindow over a ScriptedDialogs object and look up its
 * children by object name. They check widget positions and captions, the window's fixed frame, the
 * Image menu, the start-up state and canvas, the radio buttons, how the Order box converts text,
 * shortcuts and tool tips, and that Clear changes nothing. No state carries from one test to the
 * next. captionOf reduces any widget to the one text it shows, so a single data table can cover
 * buttons, labels, the line edit and the group box.
 */
#include "TestMain.h"

#include "ScriptedDialogs.h"
#include "app/MainWindow.h"
#include "canvas/DrawPoints.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>

using namespace rowshift;

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // One row per child widget. geometry() is in the coordinates of the widget's parent, so the
    // small rectangles of the Option rows and Label2 are positions inside whatever holds them, not
    // inside the window.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Picture1") << "Picture1" << QRect(0, 0, 516, 516) << "";
        QTest::newRow("List1") << "List1" << QRect(528, 0, 105, 292) << "";
        QTest::newRow("Command1") << "Command1" << QRect(528, 312, 129, 25) << "CALCULATE(LSM)";
        QTest::newRow("Command4") << "Command4" << QRect(528, 344, 129, 25) << "CORRECT";
        QTest::newRow("Command2") << "Command2" << QRect(528, 376, 129, 25) << "PARAMETER STORE";
        QTest::newRow("ProgressBar2") << "ProgressBar2" << QRect(528, 408, 129, 9) << "";
        QTest::newRow("Label1") << "Label1" << QRect(520, 432, 49, 17) << "Order=";
        // The leading blank is the start-up Order of 4 in the form numberText gives a non-negative
        // number.
        QTest::newRow("Text1") << "Text1" << QRect(560, 432, 33, 18) << " 4";
        QTest::newRow("Command3") << "Command3" << QRect(528, 520, 121, 25) << "Vertical Average";
        QTest::newRow("Command5") << "Command5" << QRect(592, 544, 57, 25) << "Save";
        QTest::newRow("Label3") << "Label3" << QRect(208, 528, 129, 25) << "Ver 2.1 (03/07/19)";
        QTest::newRow("Frame1") << "Frame1" << QRect(8, 520, 185, 81) << "width measure ";
        QTest::newRow("Option3") << "Option3" << QRect(16, 16, 129, 17) << "Image correction";
        QTest::newRow("Option1") << "Option1" << QRect(16, 32, 113, 17) << "Line 1";
        QTest::newRow("Option2") << "Option2" << QRect(88, 32, 57, 17) << "Line 2";
        QTest::newRow("Label2") << "Label2" << QRect(16, 56, 153, 17) << "Line2 - Line1 = ";
    }
    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        // findChild searches all descendants, so widgets nested in the group box are found too.
        // The QVERIFY stops the test before a missing widget is used.
        auto* widget = window.findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->geometry(), geometry);
        // Widgets that captionOf does not recognise give an empty string, which is why Picture1,
        // List1 and ProgressBar2 expect "".
        QCOMPARE(captionOf(widget), caption);
    }

    void windowFrame() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        // The window is shown so that the menu bar has a laid-out height. The central widget must
        // then sit directly below it.
        window.show();
        QCOMPARE(window.objectName(), QStringLiteral("Mian1"));
        QCOMPARE(window.windowTitle(), QStringLiteral("EBSP correction "));
        QCOMPARE(window.centralWidget()->size(), QSize(674, 611));
        QCOMPARE(window.centralWidget()->y(), window.menuBar()->height());
        QCOMPARE(window.minimumSize(), window.maximumSize()); // fixed size
        QCOMPARE(window.width(), 674);
    }

    void menu() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        const QList<QAction*> menus = window.menuBar()->actions();
        QCOMPARE(menus.size(), 2); // Image, then Tools (tst_tools checks that one)
        QCOMPARE(menus[0]->text(), QStringLiteral("Image"));
        QStringList items;
        // Each entry joins the action's object name and its text, so one comparison checks names,
        // captions and their order.
        for (QAction* a : menus[0]->menu()->actions())
            items << a->objectName() + "=" + a->text();
        QCOMPARE(items, QStringList({"ImageLoad=LOAD", "ImageSave=SAVE", "Imageclear=CLEAR"}));
    }

    void startUpState() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        // The point coordinates must equal the defaults from DrawPoints, and the other fields must
        // equal their start-up numbers. FilePath starts empty.
        const WindowState& s = window.state();
        QCOMPARE(s.Px, defaultPx());
        QCOMPARE(s.Py, defaultPy());
        QCOMPARE(s.NData, std::int16_t(8));
        QCOMPARE(s.Order, std::int16_t(4));
        QCOMPARE(s.Dragging, std::int16_t(0));
        QVERIFY(s.FilePath.isEmpty());
        QVERIFY(window.findChild<QRadioButton*>("Option3")->isChecked());
        QCOMPARE(window.findChild<QListWidget*>("List1")->count(), 0);
        auto* progress = window.findChild<QProgressBar*>("ProgressBar2");
        // The progress bar starts at its minimum, whatever that range is.
        QCOMPARE(progress->value(), progress->minimum());

        // The start-up overlay is drawn persistently, into the image layer.
        const Canvas& canvas = window.canvas();
        QVERIFY(canvas.persistent());
        QVERIFY(canvas.overlayIsEmpty());
        QCOMPARE(canvas.pixel(256, 250), colours::Red);
        QCOMPARE(canvas.pixel(300, 200), colours::Green);
        QCOMPARE(canvas.scale().y1, 512.0);
    }

    void optionButtonsAreExclusive() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        auto* line1 = window.findChild<QRadioButton*>("Option1");
        // Clicking Option1 must uncheck Option3, so the three buttons share one exclusive set.
        // mode() follows whichever button is checked.
        line1->click();
        QVERIFY(!window.findChild<QRadioButton*>("Option3")->isChecked());
        QCOMPARE(window.mode(), CanvasMode::Line1);
        window.findChild<QRadioButton*>("Option2")->click();
        QVERIFY(!line1->isChecked());
        QCOMPARE(window.mode(), CanvasMode::Line2);
    }

    // These rows repeat cases of orderFromText: "2.5" rounds to the even 2, and 99999 stops at the
    // int16 maximum 32767 rather than wrapping.
    void orderBoxConvertsEveryChange_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("order");
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("3.5") << "3.5" << 4;
        QTest::newRow("2.5") << "2.5" << 2;
        QTest::newRow("-1") << "-1" << -1;
        QTest::newRow("12abc") << "12abc" << 12;
        QTest::newRow("too large") << "99999" << 32767;
    }
    void orderBoxConvertsEveryChange() {
        QFETCH(QString, typed);
        QFETCH(int, order);
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        auto* box = window.findChild<QLineEdit*>("Text1");
        // The box starts out holding " 4", so it is cleared first. keyClicks types one character
        // at a time and never sends Return or moves focus, so Order must already follow each text
        // change.
        box->clear();
        QTest::keyClicks(box, typed);
        QCOMPARE(int(window.state().Order), order);
    }

    void shortcutsAndToolTips() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        QCOMPARE(window.findChild<QAction*>("ImageLoad")->shortcut(), QKeySequence("Ctrl+O"));
        QCOMPARE(window.findChild<QAction*>("ImageSave")->shortcut(), QKeySequence("Ctrl+S"));
        // QVERIFY2 prints the failing widget's name as its message.
        for (const char* name : {"Command1", "Command2", "Command3", "Command4", "Command5",
                                 "Text1", "Option1", "Option2", "Option3"})
            QVERIFY2(!window.findChild<QWidget*>(name)->toolTip().isEmpty(), name);
    }

    void clearDoesNothing() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        // QImage comparison is by pixel content, so any drawing done by Clear would fail the check
        // that follows.
        const QImage before = window.canvas().image();
        window.findChild<QAction*>("Imageclear")->trigger();
        QCOMPARE(window.canvas().image(), before);
        // ScriptedDialogs records every file request and warning, so empty lists mean Clear asked
        // the user for nothing.
        QVERIFY(dialogs.fileRequests.isEmpty());
        QVERIFY(dialogs.warnings.isEmpty());
    }

private:
    // The order of the casts decides which text is read. QAbstractButton covers both push buttons
    // and radio buttons, and a QGroupBox reports its title. Any other widget gives an empty
    // string.
    static QString captionOf(QWidget* widget) {
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            return b->text();
        if (auto* l = qobject_cast<QLabel*>(widget))
            return l->text();
        if (auto* e = qobject_cast<QLineEdit*>(widget))
            return e->text();
        if (auto* g = qobject_cast<QGroupBox*>(widget))
            return g->title();
        return QString();
    }
};

ROWSHIFT_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
