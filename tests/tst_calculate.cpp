/*
 * Drives MainWindow through its calculate button ("Command1") with ScriptedDialogs recording any
 * warnings, then reads the result from the "List1" list widget, from the window's state and from
 * its canvas. Points 1..8 sit at indices 2..9 of Px and Py, while the fault cases edit indices 0
 * and 1. The tests check that the start-up points give an all-zero table and that a parabola gives
 * a known symmetric table. They also check that each fault ends in exactly one warning with table
 * and coefficients unchanged, and that a singular fit reports "DET=0" and keeps the previous
 * coefficients.
 */
#include "TestMain.h"

#include "ScriptedDialogs.h"
#include "app/MainWindow.h"

#include <QListWidget>
#include <QPushButton>

using namespace rowshift;

namespace {

// The entries come back in list order, one per row, each holding the row and its shift as in " 128
// 3".
QStringList listEntries(MainWindow& window) {
    QStringList entries;
    auto* list = window.findChild<QListWidget*>("List1");
    for (int i = 0; i < list->count(); ++i)
        entries << list->item(i)->text();
    return entries;
}

void clickCalculate(MainWindow& window) {
    // The button is found by its object name, so this depends on MainWindow keeping that name.
    window.findChild<QPushButton*>("Command1")->click();
}

// The points 1..8 on the parabola x = 300 + 10 ((y - 256) / 224)^2.
void placeOnParabola(WindowState& state) {
    // Indices 2..9 hold points 1..8; indices 0 and 1 are left where they are. Only x changes, and
    // each point keeps its start-up y.
    for (int i = 2; i < 10; ++i) {
        // For example y = 480 gives t = 1 and x = 310, while y = 256 gives t = 0 and x = 300.
        const double t = (state.Py[i] - 256.0) / 224.0;
        state.Px[i] = float(300 + 10 * t * t);
    }
}

} // namespace

class CalculateTest : public QObject {
    Q_OBJECT
private slots:
    void startUpPointsGiveAFlatTable() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        clickCalculate(window);
        QVERIFY(dialogs.warnings.isEmpty());
        const QStringList entries = listEntries(window);
        // One entry per row, rows 0 to 511.
        QCOMPARE(entries.size(), 512);
        QCOMPARE(entries.first(), QStringLiteral(" 0   0"));
        QCOMPARE(entries.last(), QStringLiteral(" 511   0"));
        for (std::int16_t shift : window.state().RowShift)
            QCOMPARE(shift, std::int16_t(0));
        QCOMPARE(window.state().FitDev[1], 44.f);

        // The blue curve covers the green chain at x = 300 and starts with a
        // segment along y = 0 from the reference line.
        const Canvas& canvas = window.canvas();
        QCOMPARE(canvas.pixel(300, 200), colours::Blue);
        QCOMPARE(canvas.pixel(280, 0), colours::Blue);
        // Calculating redraws the points in red over the curves.
        QCOMPARE(canvas.pixel(256, 250), colours::Red); // the points are redrawn
    }

    void parabolaGivesTheListedTable() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        placeOnParabola(window.state());
        clickCalculate(window);
        const QStringList entries = listEntries(window);
        // The expected shifts follow the parabola. At y = 0, t = -256/224 ≈ -1.143 and 10 t² ≈
        // 13.06, which rounds to 13. At y = 128, t ≈ -0.571 and 10 t² ≈ 3.27, which rounds to 3.
        // The middle row gives 0, and row 511 mirrors row 0.
        QCOMPARE(entries[0], QStringLiteral(" 0   13"));
        QCOMPARE(entries[128], QStringLiteral(" 128   3"));
        QCOMPARE(entries[256], QStringLiteral(" 256   0"));
        QCOMPARE(entries[511], QStringLiteral(" 511   13"));

        clickCalculate(window); // a second click gives the same
        QCOMPARE(listEntries(window), entries);
    }

    // Each fault ends in a warning and leaves table, list and coefficients
    // exactly as the previous good calculation left them.
    void faultsLeaveEverythingAsItWas_data() {
        QTest::addColumn<int>("fault");
        QTest::newRow("order 7") << 0;
        QTest::newRow("order -1") << 1;
        QTest::newRow("A and B level") << 2;
        QTest::newRow("shift beyond 16 bits") << 3;
    }
    void faultsLeaveEverythingAsItWas() {
        QFETCH(int, fault);
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        placeOnParabola(window.state());
        clickCalculate(window);
        const QStringList entries = listEntries(window);
        // A full copy of the state taken before the fault is introduced, for comparing table and
        // coefficients afterwards.
        const WindowState before = window.state();

        WindowState& state = window.state();
        switch (fault) {
        case 0:
            state.Order = 7;
            break;
        case 1:
            state.Order = -1;
            break;
        case 2:
            // Gives A and B the same height, so the two reference points no longer span any rows.
            state.Py[1] = state.Py[0];
            break;
        case 3:
            // Order 0 with every point far to the right pushes the resulting shifts beyond what
            // the int16 entries of RowShift can hold, at most 32767.
            state.Order = 0;
            for (int i = 2; i < 10; ++i)
                state.Px[i] = 40300;
            break;
        }
        clickCalculate(window);

        // Exactly one warning: the fault must be reported once and the calculation must not carry
        // on to a second report.
        QCOMPARE(dialogs.warnings.size(), 1);
        QVERIFY(!dialogs.warnings[0].text.isEmpty());
        QCOMPARE(listEntries(window), entries);
        QCOMPARE(window.state().RowShift, before.RowShift);
        QCOMPARE(window.state().Coef, before.Coef);
    }

    // All points 1..8 at y = 0 make the basis column of y zero everywhere:
    // the box "DET=0", then the table is built from the previous coefficients.
    void singularFitReusesThePreviousCoefficients() {
        ScriptedDialogs dialogs;
        MainWindow window(dialogs);
        placeOnParabola(window.state());
        clickCalculate(window);
        const WindowState before = window.state();

        // With every point at y = 0 the fit's column for y is zero in every row, so its
        // determinant vanishes.
        for (int i = 2; i < 10; ++i)
            window.state().Py[i] = 0;
        clickCalculate(window);

        QCOMPARE(dialogs.warnings.size(), 1);
        QCOMPARE(dialogs.warnings[0].title, QStringLiteral("ERROR"));
        QCOMPARE(dialogs.warnings[0].text, QStringLiteral("DET=0"));
        QCOMPARE(window.state().Coef, before.Coef);
        QCOMPARE(window.state().RowShift, before.RowShift);
        // The table is still rebuilt in full, all 512 rows, from the coefficients kept from the
        // previous calculation.
        QCOMPARE(listEntries(window).size(), 512);
    }
};

ROWSHIFT_TEST_MAIN(CalculateTest)
#include "tst_calculate.moc"
