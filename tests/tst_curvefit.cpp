/*
 * Tests the fit that turns the control points of a request (A and B at indices 0 and 1, the fit
 * points after them, an order and the previous coefficients) into a reference line, fitted heights
 * and deviations, coefficients, a table of whole-pixel row shifts, its list text and a drawn
 * curve. The helper requests place the fit points either at their start-up places or on a known
 * parabola, so every expected shift can be worked out by hand. Further tests check the pieces on
 * their own: the rounding of raw shifts, the table's normalisation and range checks, the warnings,
 * the list entry text, exact integer powers and the least-squares residuals.
 */
#include "TestMain.h"

#include "model/ControlPoints.h"
#include "common/NumberText.h"
#include "fit/CurveFit.h"
#include "fit/IntegerPower.h"
#include "fit/PolynomialFit.h"
#include "fit/RowShiftTable.h"

#include <cmath>
#include <limits>

using namespace rowshift;

// These types go through QTest data columns, and addColumn and QFETCH need them registered with
// the Qt meta-type system.
Q_DECLARE_METATYPE(Coefficients)
Q_DECLARE_METATYPE(FitProblem)
Q_DECLARE_METATYPE(FitRequest)

namespace {

// Only the points and the order are set; Coef keeps the FitRequest default, so this is a fit with
// no previous coefficients.
FitRequest startUpRequest(int order) {
    FitRequest request;
    request.Px = defaultPx();
    request.Py = defaultPy();
    // The cast keeps the fault cases (-32768, 32767 and 100) unchanged, since all of them fit in
    // int16.
    request.Order = std::int16_t(order);
    return request;
}

// The points 1..8 moved, at their start-up heights, onto the parabola
// x = 300 + 10 ((y - 256) / 224)^2, so x = 310 at y = 32 and y = 480.
FitRequest parabolaRequest(int order) {
    FitRequest request = startUpRequest(order);
    // Starts at 2 because indices 0 and 1 are A and B, which stay where they are and keep the
    // reference line at x = 256.
    for (int i = 2; i < ControlPointCount; ++i) {
        // Example: at Py = 32, t = -1 and x = 310; at Py = 256, t = 0 and x = 300.
        const double t = (request.Py[i] - 256.0) / 224.0;
        request.Px[i] = float(300 + 10 * t * t);
    }
    return request;
}

// Index 0 stays zero and the first value lands in Coef[1], which rawShift with order 0 treats as
// the constant term.
Coefficients coefficients(std::initializer_list<float> fromIndexOne) {
    Coefficients Coef{};
    int k = 1;
    for (float c : fromIndexOne)
        Coef[k++] = c;
    return Coef;
}

} // namespace

class CurveFitTest : public QObject {
    Q_OBJECT
private slots:
    // Orders 0 to 6 are the valid range; several tests reuse this list.
    void orders_data() {
        QTest::addColumn<int>("order");
        for (int order = 0; order <= 6; ++order)
            QTest::addRow("order %d", order) << order;
    }

    // The start-up points: reference line x = 256, every deviation 44, every
    // raw shift 44 and so every table entry 0, and the blue curve the
    // vertical x = 300 after a first segment from (256, 0).
    void startUpPoints_data() { orders_data(); }
    void startUpPoints() {
        QFETCH(int, order);
        const FitResult fit = calculateFit(startUpRequest(order));

        QVERIFY(!fit.warning);
        QVERIFY(!fit.singular);
        QCOMPARE(fit.line.g, 0.0f);
        QCOMPARE(fit.line.h, 256.0f);
        for (int i = 1; i <= FitPointCount; ++i) {
            // FitPos runs 32, 96, ... 480, one every 64 rows, and each deviation is 300 - 256.
            QCOMPARE(fit.FitPos[i], float((i - 1) * 64 + 32));
            QCOMPARE(fit.FitDev[i], 44.0f);
        }
        for (int row = 0; row < RowCount; ++row) {
            QCOMPARE(rawShift(row, fit.Coef, order), 44.0);
            QCOMPARE(fit.RowShift[row], std::int16_t(0));
        }
        QCOMPARE(int(fit.listEntries.size()), RowCount);
        // The raw shift of 44 is lowered by the minimum of 44, which leaves every entry at 0.
        QCOMPARE(fit.listEntries.front(), QStringLiteral(" 0   0"));
        QCOMPARE(fit.listEntries.back(), QStringLiteral(" 511   0"));

        // One point for the reference line's foot at y = 0, then one point for each row step.
        QCOMPARE(fit.curve.size(), std::size_t(CurveSteps + 1));
        QCOMPARE(fit.curve[0].x, 256.0f);
        QCOMPARE(fit.curve[0].y, 0.0f);
        for (int step = 0; step < CurveSteps; ++step) {
            const CurvePoint p = fit.curve[step + 1];
            QCOMPARE(p.y, float(step));
            QVERIFY2(std::fabs(p.x - 300) < 0.1f, qPrintable(QString::number(p.x)));
        }
    }

    // For a parabola any order from 2 up fits the same table.
    void parabola_data() {
        QTest::addColumn<int>("order");
        for (int order = 2; order <= 6; ++order)
            QTest::addRow("order %d", order) << order;
    }
    void parabola() {
        QFETCH(int, order);
        const FitResult fit = calculateFit(parabolaRequest(order));

        QVERIFY(!fit.warning);
        // Deviation is 44 + 10 t^2. At row 0, t = -256/224 and the value is 57.06, which rounds to
        // 57. At row 511 the value is 56.96, which also rounds to 57.
        QCOMPARE(rawShift(0, fit.Coef, order), 57.0);
        QCOMPARE(rawShift(256, fit.Coef, order), 44.0);
        QCOMPARE(rawShift(511, fit.Coef, order), 57.0);
        QCOMPARE(fit.RowShift[0], std::int16_t(13));
        // At row 128, t^2 is about 0.327 and the raw value 47.27 rounds to 47. Take away the
        // minimum of 44 and the entry is 3.
        QCOMPARE(fit.RowShift[128], std::int16_t(3));
        QCOMPARE(fit.RowShift[256], std::int16_t(0));
        QCOMPARE(fit.RowShift[384], std::int16_t(3));
        QCOMPARE(fit.RowShift[511], std::int16_t(13));
        QCOMPARE(fit.listEntries[0], QStringLiteral(" 0   13"));
        QCOMPARE(fit.listEntries[256], QStringLiteral(" 256   0"));
    }

    // A clicked-twice fit: the second click starts from the first one's
    // coefficients and must give the same table and list.
    void twoCallsGiveTheSameTable_data() { orders_data(); }
    void twoCallsGiveTheSameTable() {
        QFETCH(int, order);
        FitRequest request = parabolaRequest(order);
        const FitResult first = calculateFit(request);
        // Feeding the first result back must reproduce it bit for bit. Being merely close would
        // change the compared table or list.
        request.Coef = first.Coef;
        const FitResult second = calculateFit(request);
        QCOMPARE(second.Coef, first.Coef);
        QCOMPARE(second.RowShift, first.RowShift);
        QCOMPARE(second.listEntries, first.listEntries);
    }

    // The shifts come from the polynomial alone: points on a line parallel
    // to a sloping A-B all get the same shift, and the curve follows A-B.
    void slopingReferenceLine() {
        FitRequest request = startUpRequest(1);
        request.Px[0] = 250;
        // A is at height 10 and B at height 500, so g is 10/490 and h is the x where the line
        // crosses y = 0.
        request.Px[1] = 260; // g = 10 / 490
        for (int i = 2; i < ControlPointCount; ++i)
            request.Px[i] = 250 + (request.Py[i] - 10) * 10 / 490 + 30;
        const FitResult fit = calculateFit(request);

        QVERIFY(!fit.warning);
        QCOMPARE(fit.line.g, float(10.0 / 490));
        QCOMPARE(fit.line.h, float(250 - double(float(10.0 / 490)) * 10));
        // Steps of 73 reach exactly 511, so both ends of the table are checked.
        for (int row = 0; row < RowCount; row += 73)
            QCOMPARE(rawShift(row, fit.Coef, 1), 30.0);
        QCOMPARE(fit.RowShift, ShiftTable{});
        QCOMPARE(fit.curve[0].x, fit.line.h);
        QVERIFY(std::fabs(fit.curve.back().x - (fit.line.g * 512 + fit.line.h + 30)) < 1e-3f);
    }

    // After "DET=0" the rest runs with the previous coefficients. The points
    // 1..8 all at height 0 make every basis but the constant zero.
    void singularFitKeepsThePreviousCoefficients() {
        FitRequest request = startUpRequest(2);
        // With every fit point at height 0, each power of y is zero. Only the constant column is
        // left, and the normal equations cannot be solved for order 2.
        for (int i = 2; i < ControlPointCount; ++i)
            request.Py[i] = 0;
        request.Coef = coefficients({5, 0.25f, 0});
        const FitResult fit = calculateFit(request);

        QVERIFY(fit.singular);
        QVERIFY(!fit.warning);
        QCOMPARE(fit.Coef, request.Coef);
        QCOMPARE(fit.FitDev[1], 44.0f);
        // The table comes from the kept 5 + 0.25 row. Row 511 gives 132.75, which rounds to 133;
        // the minimum of 5 makes that 128.
        QCOMPARE(fit.RowShift[0], std::int16_t(0));     // raw 5
        QCOMPARE(fit.RowShift[2], std::int16_t(1));     // raw 6 (5.5 + 0.5 rounds up)
        QCOMPARE(fit.RowShift[511], std::int16_t(128)); // raw 133
        QCOMPARE(int(fit.listEntries.size()), RowCount);

        // Order 0 needs only the constant: not singular, the mean.
        request.Order = 0;
        const FitResult constant = calculateFit(request);
        QVERIFY(!constant.singular);
        QCOMPARE(constant.Coef[1], 44.0f);
    }

    void rawShiftRounding_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<double>("shift");
        QTest::newRow("half rounds up") << 2.5f << 3.0;
        // Halves go towards plus infinity, as with floor(x + 0.5): -2.5 becomes -2 and 2.5 becomes
        // 3.
        QTest::newRow("negative half rounds up") << -2.5f << -2.0;
        QTest::newRow("just below a half") << 2.4999998f << 2.0;
        // In single precision 0.49999997 + 0.5 would round to 1.
        QTest::newRow("largest float below a half") << 0.49999997f << 0.0;
        QTest::newRow("whole") << 44.0f << 44.0;
    }
    void rawShiftRounding() {
        QFETCH(float, value);
        QFETCH(double, shift);
        QCOMPARE(rawShift(7, coefficients({value}), 0), shift);
    }

    void normalisation_data() {
        QTest::addColumn<Coefficients>("Coef");
        QTest::addColumn<int>("order");
        QTest::addColumn<int>("row0");
        QTest::addColumn<int>("row511");
        // 10.5 + 0.25 row: row 0 gives 11 and row 511 gives 138.25, which rounds to 138. Take away
        // 11 and that is 0 and 127. The falling line gives -10 and -265, which normalise to 255
        // and 0.
        QTest::newRow("rising line") << coefficients({10.5f, 0.25f}) << 1 << 0 << 127;
        QTest::newRow("falling line") << coefficients({-10, -0.5f}) << 1 << 255 << 0;
        // The running minimum starts at 1000, so shifts all above 1000 are
        // lowered by 1000, not by their minimum.
        QTest::newRow("all above 1000") << coefficients({1500}) << 0 << 500 << 500;
        QTest::newRow("exactly 1000") << coefficients({1000}) << 0 << 0 << 0;
    }
    void normalisation() {
        QFETCH(Coefficients, Coef);
        QFETCH(int, order);
        QFETCH(int, row0);
        QFETCH(int, row511);
        const auto table = rowShiftTable(Coef, order);
        QVERIFY(std::holds_alternative<ShiftTable>(table));
        QCOMPARE(int(std::get<ShiftTable>(table)[0]), row0);
        QCOMPARE(int(std::get<ShiftTable>(table)[511]), row511);
    }

    void shiftRange_data() {
        QTest::addColumn<Coefficients>("Coef");
        QTest::addColumn<int>("order");
        QTest::addColumn<bool>("fits");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("normalised");
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The limits are the int16 range after half-up rounding: 32767.4 becomes 32767 and fits,
        // while 32767.5 becomes 32768 and does not.
        QTest::newRow("largest") << coefficients({32767.4f}) << 0 << true << 0 << false;
        QTest::newRow("above the largest") << coefficients({32767.5f}) << 0 << false << 0 << false;
        QTest::newRow("smallest") << coefficients({-32768.5f}) << 0 << true << 0 << false;
        QTest::newRow("below the smallest")
            << coefficients({-32768.6f}) << 0 << false << 0 << false;
        // 100 per row first passes 32767 at row 328, where the raw value is 32800. That happens
        // before any normalisation, so normalised is false.
        QTest::newRow("grows out of range") << coefficients({0, 100}) << 1 << false << 328 << false;
        QTest::newRow("infinite") << coefficients({inf}) << 0 << false << 0 << false;
        QTest::newRow("not a number") << coefficients({nan}) << 0 << false << 0 << false;
        // Each raw shift fits, their difference does not.
        QTest::newRow("span too wide") << coefficients({-20000, 80}) << 1 << false << 410 << true;
        // 64.123 × 511 is about 32766.85, so row 511 rounds to -1, a span of 32767. With 64.125 it
        // reaches -0.125, which rounds to 0, and the span becomes 32768.
        QTest::newRow("widest span, -32768 to -1")
            << coefficients({-32768, 64.123f}) << 1 << true << 0 << false;
        QTest::newRow("span one too wide, -32768 to 0")
            << coefficients({-32768, 64.125f}) << 1 << false << 511 << true;
    }
    void shiftRange() {
        QFETCH(Coefficients, Coef);
        QFETCH(int, order);
        QFETCH(bool, fits);
        QFETCH(int, row);
        QFETCH(bool, normalised);
        const auto table = rowShiftTable(Coef, order);
        QCOMPARE(std::holds_alternative<ShiftTable>(table), fits);
        if (fits)
            return;
        const ShiftOutOfRange bad = std::get<ShiftOutOfRange>(table);
        QCOMPARE(bad.row, row);
        QCOMPARE(bad.normalised, normalised);
    }

    // Input the fit cannot carry out gets a warning that says what to
    // change, and no results: the window keeps what it had.
    void faults_data() {
        QTest::addColumn<FitRequest>("request");
        QTest::addColumn<FitProblem>("problem");
        QTest::addColumn<QString>("advice");
        for (int order : {-1, 7, 100, -32768, 32767})
            QTest::addRow("order %d", order)
                << startUpRequest(order) << FitProblem::OrderOutOfRange << "order from 0 to 6";

        // B is lifted to A's height, so the reference line would need a slope with a zero height
        // difference as its divisor.
        FitRequest flat = startUpRequest(4);
        flat.Py[1] = flat.Py[0];
        flat.Px[1] = 400;
        QTest::newRow("A and B at the same height")
            << flat << FitProblem::ReferenceLineFlat << "move A or B";

        FitRequest farAway = startUpRequest(4);
        // Every deviation is about 39744, beyond what a shift table entry can hold.
        for (int i = 2; i < ControlPointCount; ++i)
            farAway.Px[i] = 40000;
        QTest::newRow("shift too large") << farAway << FitProblem::ShiftOutOfRange << "32767";

        FitRequest wide = startUpRequest(1);
        for (int i = 2; i < ControlPointCount; ++i)
            wide.Px[i] = 256 - 20000 + (wide.Py[i] - 32) * 40000 / 448;
        QTest::newRow("shifts too far apart") << wide << FitProblem::ShiftOutOfRange << "32767";

        FitRequest nan = startUpRequest(4);
        nan.Px[5] = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("point not a number")
            << nan << FitProblem::ShiftOutOfRange << "no usable shift";
    }
    void faults() {
        QFETCH(FitRequest, request);
        QFETCH(FitProblem, problem);
        QFETCH(QString, advice);
        const FitResult fit = calculateFit(request);
        QVERIFY(fit.warning);
        QCOMPARE(fit.warning->problem, problem);
        QVERIFY(!fit.warning->title.isEmpty());
        QVERIFY2(fit.warning->text.contains(advice), qPrintable(fit.warning->text));
        QVERIFY(fit.warning->text.contains(QStringLiteral("Please")));
    }

    void listEntry_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("shift");
        QTest::addColumn<QString>("entry");
        // The expected text is a space, the row, two spaces, then the shift. A positive shift has
        // a space before it where a negative one has its minus sign.
        QTest::newRow("row 0, shift 3") << 0 << 3 << " 0   3";
        QTest::newRow("last row") << 511 << 13 << " 511   13";
        QTest::newRow("negative shift") << 7 << -2 << " 7  -2";
    }
    void listEntry() {
        QFETCH(int, row);
        QFETCH(int, shift);
        QFETCH(QString, entry);
        QCOMPARE(shiftListEntry(row, shift), entry);
    }

    // Powers of whole numbers must be the exactly rounded values, as the
    // table is compared digit for digit.
    void integerPowers() {
        // Zero to the power zero is taken as 1.
        QCOMPARE(integerPower(0, 0), 1.0);
        QCOMPARE(integerPower(0, 3), 0.0);
        QCOMPARE(integerPower(1.5, 3), 3.375);
        for (long long base : {2LL, 455LL, 509LL, 511LL, 512LL}) {
            // 511^6 is above 2^53, so double(exact) is the nearest double to it. integerPower must
            // land on that same rounded value.
            unsigned long long exact = 1; // 512^6 = 2^54 still fits
            for (int j = 1; j <= 6; ++j) {
                exact *= base;
                QCOMPARE(integerPower(double(base), j), double(exact));
            }
        }
    }

    // The diagnostics of a fit: a straight line plus a noise orthogonal to
    // 1 and y is fitted exactly and leaves the noise as its residuals.
    void residuals() {
        FitArray FitPos{}, FitDev{};
        // The noise sums to zero, and so does its product with i, so the straight-line fit ignores
        // it. Its sum of squares is 8 × 0.25 = 2.
        const float noise[] = {0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f};
        for (int i = 1; i <= FitPointCount; ++i) {
            FitPos[i] = float(i);
            FitDev[i] = 2 + 3 * float(i) + noise[i - 1];
        }
        Coefficients Coef{}, Dv{};
        // FitPos, FitDev and Coef are indexed from 1. The fit uses 8 points and order 1, so it
        // solves for an intercept and a slope.
        QCOMPARE(LSMCALC(FitPos, FitDev, 8, 1, Coef, Dv), LsmStatus::Solved);
        const FitResiduals fit = fitResiduals(FitPos, FitDev, 8, 1, Coef);
        for (int i = 1; i <= FitPointCount; ++i)
            QVERIFY(std::fabs(fit.residuals[i] - noise[i - 1]) < 1e-5f);
        QVERIFY(std::fabs(fit.sumOfSquares - 2) < 1e-4);
        // The rms divides by all 8 points: sqrt(2/8) = 0.5.
        QVERIFY(std::fabs(fit.rms - 0.5) < 1e-5);
        // The slope's standard error uses 8 - 2 = 6 degrees of freedom and the spread of i about
        // 4.5, whose squares sum to 42.
        QVERIFY(std::fabs(Dv[2] - std::sqrt(2.0 / 6 / 42)) < 1e-6);
    }
};

// The test class is declared in this .cpp file, so its Q_OBJECT code comes from the generated
// tst_curvefit.moc included below.
ROWSHIFT_TEST_MAIN(CurveFitTest)
#include "tst_curvefit.moc"
