/*
 * Tests the calibration document, reading and writing through writeCalibrationFile,
 * readCalibrationFile, parseCalibration and calibrationJson. Four builders give a points
 * calibration, a trace with awkward doubles, a held and transposed trace, and a two-variable
 * Legendre field. Each one is written and read back with every double compared bit for bit, and
 * rewriting the read value must give the same bytes. The edit helpers turn a valid document into
 * one with a single field broken, and each broken document must be refused with a message that
 * names the file and the field. Further tests pin down which version each set of fields is written
 * with, how held and field shifts behave beyond the measured area, and that a calibration from
 * points rounds to calculateFit's table row for row.
 */
#include "PointFixtures.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "fit/CurveFit.h"
#include "io/PointsFile.h"
#include "model/CalibrationFile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

using namespace rowshift;

// Registers the type so that PointCoordinates can serve as a QTest data column in
// fromPointsRoundsToTheWindowsTable_data.
Q_DECLARE_METATYPE(PointCoordinates)

// The calibration document: what is written reads back exactly, anything
// malformed is refused with the field named, and a calibration from points
// is the window's table once rounded.

namespace {

// The "cubic" example points fitted at order 4, which gives five coefficients; documentLayout
// relies on that count.
Calibration fromPoints() {
    const PointsRead points = examplePoints(QStringLiteral("cubic"));
    return *calibrationFromPoints(points.Px, points.Py, 4);
}

// Values whose shortest decimal form is long or unusual, in every double
// field a trace calibration has.
Calibration awkwardTrace() {
    Calibration c;
    c.width = 2048;
    c.height = 1024;
    // The smallest positive subnormal and the lowest finite double: shortest decimal forms at both
    // ends of the range.
    c.line = {std::numeric_limits<double>::denorm_min(), -1.7976931348623157e308};
    c.deviation.basis = PolynomialBasis::Legendre;
    c.deviation.arithmetic = PolynomialArithmetic::Double;
    // 1/3 needs all 17 significant digits, -0.0 tests the sign of zero that same() forgives, and
    // 123456789.125 is an exact binary fraction with many digits.
    c.deviation.coefficients = {0.1, 1.0 / 3, -2.5e-17, -0.0, 123456789.125};
    c.deviation.domainLow = -0.5;
    c.deviation.domainHigh = 1023.0 + 1.0 / 7;
    c.zeroRule = ZeroRule::Minimum;
    c.zeroOffset = -std::sqrt(2.0);
    c.origin.kind = CalibrationOrigin::Kind::Trace;
    // Trace entries are {y, x, used}; 1e-300 and -0.0 put awkward values in the x position as
    // well.
    c.origin.trace = {{0.5, 1e-300, true}, {1023, 2.0 / 3, false}, {7, -0.0, true}};
    // A non-ASCII letter and a space check that the string survives the UTF-8 round trip.
    c.origin.image = QStringLiteral("frames/ü 1.tif");
    c.origin.program = QStringLiteral("rowshift 2.1.0");
    c.origin.created = QStringLiteral("2026-12-12T13:00:00Z");
    return c;
}

// Bit for bit, except that -0 reads back as 0: Qt writes whole numbers
// without a sign of zero, and the two are the same number in every sum.
bool same(double a, double b) {
    // The bit comparison tells 0.1 from its neighbours and matches two NaNs of equal bits, which
    // == would not. The second clause accepts 0 against -0, whose bit patterns differ only in the
    // sign bit.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a == 0 && b == 0);
}

// Every field, doubles compared bit for bit.
void compareCalibrations(const Calibration& got, const Calibration& want) {
    QCOMPARE(got.width, want.width);
    QCOMPARE(got.height, want.height);
    QVERIFY(same(got.line.slope, want.line.slope));
    QVERIFY(same(got.line.intercept, want.line.intercept));
    QCOMPARE(got.deviation.basis, want.deviation.basis);
    QCOMPARE(got.deviation.arithmetic, want.deviation.arithmetic);
    QCOMPARE(got.deviation.coefficients.size(), want.deviation.coefficients.size());
    for (std::size_t i = 0; i < want.deviation.coefficients.size(); ++i)
        QVERIFY2(same(got.deviation.coefficients[i], want.deviation.coefficients[i]),
                 qPrintable(QString::number(i)));
    // A monomial document carries no domain (documentLayout checks this), so the domain is
    // compared only for Legendre.
    if (want.deviation.basis == PolynomialBasis::Legendre) {
        QVERIFY(same(got.deviation.domainLow, want.deviation.domainLow));
        QVERIFY(same(got.deviation.domainHigh, want.deviation.domainHigh));
    }
    QCOMPARE(got.zeroRule, want.zeroRule);
    QVERIFY(same(got.zeroOffset, want.zeroOffset));
    QCOMPARE(got.origin.kind, want.origin.kind);
    // A points origin keeps its coordinates; trace and lines origins are compared through their
    // trace here, and the lines themselves in compareFields.
    if (want.origin.kind == CalibrationOrigin::Kind::Points) {
        QCOMPARE(got.origin.Px, want.origin.Px);
        QCOMPARE(got.origin.Py, want.origin.Py);
    } else {
        QCOMPARE(got.origin.trace.size(), want.origin.trace.size());
        for (std::size_t i = 0; i < want.origin.trace.size(); ++i) {
            QVERIFY(same(got.origin.trace[i].y, want.origin.trace[i].y));
            QVERIFY(same(got.origin.trace[i].x, want.origin.trace[i].x));
            QCOMPARE(got.origin.trace[i].used, want.origin.trace[i].used);
        }
    }
    QCOMPARE(got.measuredRows, want.measuredRows);
    QCOMPARE(got.extrapolation, want.extrapolation);
    QCOMPARE(got.transposed, want.transposed);
    QCOMPARE(got.origin.image, want.origin.image);
    QCOMPARE(got.origin.program, want.origin.program);
    QCOMPARE(got.origin.created, want.origin.created);
}

// A change to a valid document: `edit` works on its JSON object; a field set
// to the string "@RAW@" is then replaced by `raw` in the text, for what JSON
// values cannot say (1e999).
using Edit = std::function<void(QJsonObject&)>;

// QJsonObject::value returns a copy, so each level is edited and then inserted back into its
// parent. A missing level becomes an empty object through toObject and is created. An Undefined
// value removes the last key instead of setting it. For example, "origin.points.B" recurses twice
// and removes B.
void setAt(QJsonObject& root, const QStringList& path, const QJsonValue& value) {
    if (path.size() == 1) {
        if (value.isUndefined())
            root.remove(path[0]);
        else
            root.insert(path[0], value);
        return;
    }
    QJsonObject inner = root.value(path[0]).toObject();
    setAt(inner, path.mid(1), value);
    root.insert(path[0], inner);
}

Edit set(const QString& dottedPath, const QJsonValue& value) {
    // The path and value are captured by value because the returned Edit runs later, inside
    // edited().
    return [=](QJsonObject& root) { setAt(root, dottedPath.split(QLatin1Char('.')), value); };
}
Edit without(const QString& dottedPath) {
    return set(dottedPath, QJsonValue(QJsonValue::Undefined));
}

// The valid document is parsed, edited, and written again with toJson. When raw is given, the
// placeholder together with its quotes is swapped for raw, so a token such as 1e999, which a
// QJsonValue cannot carry, reaches the parser as a bare number.
QByteArray edited(const Calibration& calibration, const Edit& edit, const QByteArray& raw = {}) {
    QJsonObject root = QJsonDocument::fromJson(calibrationJson(calibration)).object();
    edit(root);
    QByteArray text = QJsonDocument(root).toJson();
    if (!raw.isEmpty())
        text.replace("\"@RAW@\"", raw);
    return text;
}

// A trace measured on some rows only, held beyond them, of a transposed
// frame: every field of version 2.
Calibration heldTransposedTrace() {
    // Three coefficients make order 2, and rows 35..900 lie inside the height of 1024 taken from
    // awkwardTrace.
    Calibration c = awkwardTrace();
    c.deviation.coefficients = {3, 2, 1};
    c.measuredRows = HeightRange{35, 900};
    c.extrapolation = Extrapolation::Hold;
    c.transposed = true;
    return c;
}

// A shift that varies along the rows: lines that sag by 4.5 px at the left
// of the field and by none at the right, measured on part of the frame and
// held beyond, fitted to three lines.
Calibration heldField() {
    // Width and height are cut to 400 by 300 so that the field fits the size limit tested in
    // malformedIsRefused; the 1048576-wide row exceeds it.
    Calibration c = awkwardTrace();
    c.width = 400;
    c.height = 300;
    LegendreSurface field;
    // Orders 1 in x and 2 in y give three rows of two coefficients, one row per power of t. Row j
    // holds the factors of P0(u) and P1(u) for Pj(t), with u running over domainX and t over
    // domainY.
    field.orderX = 1;
    field.orderY = 2;
    field.domainX = {50, 350};
    field.domainY = {20, 280};
    // s = (1.5 - 1.5 u) (P2(t) - P2(0)): zero on the middle row.
    field.coefficients = {0.75, -0.75, 0, 0, 1.5, -1.5};
    c.field = field;
    c.deviation = DeviationPolynomial{}; // unused by a field
    c.measuredRows = HeightRange{20, 280};
    // The measured columns run from the first line's column to the last one's.
    c.measuredColumns = ColumnSpan{50.25, 349.5};
    c.extrapolation = Extrapolation::Hold;
    c.zeroRule = ZeroRule::None;
    c.zeroOffset = 0;
    c.line = {0, 0};
    c.origin.kind = CalibrationOrigin::Kind::Lines;
    c.origin.trace.clear();
    // Each line is {column, used, trace of {y, x, used}}; the third line is unused and has no
    // trace points.
    c.origin.lines = {{50.25, true, {{20, 53.25, true}, {150, 50.25, false}}},
                      {200.125, true, {{20, 201.6, true}}},
                      {349.5, false, {}}};
    return c;
}

// The lines are compared by column, used flag and trace length only, not entry by entry.
void compareFields(const Calibration& got, const Calibration& want) {
    QCOMPARE(got.field.has_value(), want.field.has_value());
    if (!want.field)
        return;
    QCOMPARE(got.field->orderX, want.field->orderX);
    QCOMPARE(got.field->orderY, want.field->orderY);
    QCOMPARE(got.field->coefficients, want.field->coefficients);
    QVERIFY(same(got.field->domainX.low, want.field->domainX.low));
    QVERIFY(same(got.field->domainY.high, want.field->domainY.high));
    QCOMPARE(got.measuredColumns, want.measuredColumns);
    QCOMPARE(got.origin.lines.size(), want.origin.lines.size());
    for (std::size_t i = 0; i < want.origin.lines.size(); ++i) {
        QCOMPARE(got.origin.lines[i].column, want.origin.lines[i].column);
        QCOMPARE(got.origin.lines[i].used, want.origin.lines[i].used);
        QCOMPARE(got.origin.lines[i].trace.size(), want.origin.lines[i].trace.size());
    }
}

} // namespace

class CalibrationFileTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("from points, monomial, single") << 0;
        QTest::newRow("from a trace, Legendre, awkward doubles") << 1;
        QTest::newRow("held beyond the measured rows, transposed") << 2;
        QTest::newRow("a field, held beyond the measured rows and columns") << 3;
    }
    void roundTrip() {
        QFETCH(int, which);
        const Calibration calibration = which == 0   ? fromPoints()
                                        : which == 1 ? awkwardTrace()
                                        : which == 2 ? heldTransposedTrace()
                                                     : heldField();
        QTemporaryDir folder;
        const QString fileName = folder.filePath(QStringLiteral("cal.json"));
        // An empty string means the write succeeded.
        QCOMPARE(writeCalibrationFile(fileName, calibration), QString());
        const CalibrationRead read = readCalibrationFile(fileName);
        QVERIFY2(read.ok(), qPrintable(read.error));
        compareCalibrations(read.calibration, calibration);
        compareFields(read.calibration, calibration);
        // Writing the read calibration again must reproduce the file byte for byte, so the reader
        // drops nothing the writer puts out.
        QCOMPARE(calibrationJson(read.calibration), contentsOf(fileName));
        // Rows and columns at both ends and in between, so held and field shifts are sampled
        // inside and at the edges.
        for (int y : {0, 17, calibration.height - 1})
            for (double x : {0.0, 123.4, calibration.width - 1.0})
                QVERIFY(same(read.calibration.shiftAt(x, y), calibration.shiftAt(x, y)));
    }

    // A field holds its shift beyond the measured rows and columns, is zero
    // on the middle measured row, and finds where a recorded sample lands:
    // u + s(u, y) = x.
    void fieldShiftsAndTheirInverse() {
        const Calibration field = heldField();
        // A field's shift depends on the column, so the row-only form gives NaN.
        QVERIFY(std::isnan(field.shiftAt(100)));
        // (10, 5) lies left of and above the measured area, so it is held at the corner (50.25,
        // 20); (390, 299) is held at the opposite corner in the same way.
        QCOMPARE(field.shiftAt(10, 5), field.shiftAt(50.25, 20));
        QCOMPARE(field.shiftAt(390, 299), field.shiftAt(349.5, 280));
        // Row 150 is the middle of domainY 20..280, where t = 0 and P2(t) - P2(0) is zero.
        QVERIFY(std::abs(field.shiftAt(200, 150)) < 1e-12);
        QVERIFY(field.shiftAt(50.25, 20) > 2.5); // the left end sags by about 3 px
        QVERIFY(std::abs(field.shiftAt(349.5, 20)) < 0.01);
        // The x values include points outside the frame, -20 and 420, where the shift is held.
        for (double x : {-20.0, 3.0, 61.7, 200.0, 348.9, 420.0})
            for (double y : {0.0, 40.0, 150.0, 299.0}) {
                const double u = field.straightenedColumn(x, y);
                // straightenedColumn must invert the recorded position: shifting the column it
                // returns has to land back on x within 1e-9.
                QVERIFY2(std::abs(u + field.shiftAt(u, y) - x) < 1e-9,
                         qPrintable(QStringLiteral("x %1, y %2: u %3").arg(x).arg(y).arg(u)));
            }
        Calibration rows = awkwardTrace();
        // For a calibration by rows, straightening subtracts the row's shift, and the column does
        // not change that shift.
        QCOMPARE(rows.straightenedColumn(7.5, 3), 7.5 - rows.shiftAt(3));
        QCOMPARE(rows.shiftAt(123, 3), rows.shiftAt(3));
    }

    // Every document is written with the lowest version that holds it:
    // the field needs 3, and so does the zero rule "none".
    void fieldNeedsVersion3() {
        auto version = [](const Calibration& c) {
            return QJsonDocument::fromJson(calibrationJson(c)).object().value("version").toInt();
        };
        QCOMPARE(version(heldField()), 3);
        Calibration none = awkwardTrace();
        none.zeroRule = ZeroRule::None;
        QCOMPARE(version(none), 3);
        const QJsonObject deviation = QJsonDocument::fromJson(calibrationJson(heldField()))
                                          .object()
                                          .value("deviation")
                                          .toObject();
        // A field writes its variable as "x,y" and its coefficients as one array per power of t,
        // three here for orderY 2.
        QCOMPARE(deviation.value("variable").toString(), QStringLiteral("x,y"));
        QCOMPARE(deviation.value("coefficients").toArray().size(), 3);
        QCOMPARE(deviation.value("coefficients").toArray()[2].toArray(), (QJsonArray{1.5, -1.5}));
    }

    // Beyond the measured rows a held calibration keeps its end shifts; a
    // document of version 1 is written whenever those fields are not needed.
    void holdKeepsTheEndShiftsAndVersionsFollowTheFields() {
        Calibration held = heldTransposedTrace();
        // Clearing transposed leaves the hold as the only reason for version 2, so switching it to
        // Polynomial must drop the document to version 1.
        held.transposed = false;
        // Rows above 35 take row 35's shift, and rows below 900 take row 900's.
        QCOMPARE(held.shiftAt(0), held.shiftAt(35));
        QCOMPARE(held.shiftAt(1023), held.shiftAt(900));
        QVERIFY(held.shiftAt(500) != held.shiftAt(35));
        auto version = [](const Calibration& c) {
            return QJsonDocument::fromJson(calibrationJson(c)).object().value("version").toInt();
        };
        QCOMPARE(version(held), 2);
        held.extrapolation = Extrapolation::Polynomial;
        QCOMPARE(version(held), 1);
        // Without the hold, the polynomial itself is evaluated outside the measured rows.
        QVERIFY(held.shiftAt(0) != held.shiftAt(35));
    }

    // The documented form: the keys and values a reader of the file sees.
    void documentLayout() {
        const QJsonObject root = QJsonDocument::fromJson(calibrationJson(fromPoints())).object();
        QCOMPARE(root.value("format").toString(), QStringLiteral("rowshift-calibration"));
        QCOMPARE(root.value("version").toInt(), 1);
        QCOMPARE(root.value("height").toInt(), 512);
        const QJsonObject deviation = root.value("deviation").toObject();
        QCOMPARE(deviation.value("variable").toString(), QStringLiteral("y"));
        QCOMPARE(deviation.value("basis").toString(), QStringLiteral("monomial"));
        QCOMPARE(deviation.value("arithmetic").toString(), QStringLiteral("single"));
        QCOMPARE(deviation.value("coefficients").toArray().size(), 5);
        QVERIFY(!deviation.contains("domain"));
        QCOMPARE(root.value("zero").toObject().value("rule").toString(),
                 QStringLiteral("minimum-rounded"));
        // The points as the points file gives them: 292,480 is point 8.
        const QJsonObject points = root.value("origin").toObject().value("points").toObject();
        // Points are keyed by name, here point 8 as its two coordinates.
        QCOMPARE(points.value("8").toArray(), (QJsonArray{292, 480}));
        // The raw text pins the layout toJson gives: each point's array spread over lines with
        // this indentation.
        QVERIFY(calibrationJson(fromPoints()).contains("\"8\": [\n                292,"));
    }

    void malformedIsRefused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        const Calibration points = fromPoints();
        const Calibration trace = awkwardTrace();
        // Each row gives a broken document and a part of the expected message; the test below
        // needs only that part to appear.
        auto row = [](const char* name, const QByteArray& json, const char* field) {
            QTest::newRow(name) << json << QString::fromLatin1(field);
        };
        row("not JSON", "{\"format\": ", "not a JSON document");
        row("empty", "", "not a JSON document");
        row("an array", "[1, 2]", "no JSON object");
        row("format missing", edited(points, without("format")), "\"format\" is missing");
        row("another format", edited(points, set("format", "rowshift-table")),
            "field \"format\" is \"rowshift-table\"");
        row("version 4", edited(points, set("version", 4)), "\"version\" is 4");
        row("version 2.5", edited(points, set("version", 2.5)), "\"version\" is 2.5");
        const Calibration held = heldTransposedTrace();
        // The version must match the fields: a hold needs 2, so version 1 is refused.
        row("hold in version 1", edited(held, set("version", 1)), "\"version\" must be 2");
        row("hold without measured rows", edited(held, without("measuredRows")),
            "\"extrapolation\" is \"hold\", which needs");
        row("extrapolation unknown", edited(held, set("extrapolation", "linear")),
            "\"extrapolation\" must be one of");
        // Row 1024 does not exist in a frame 1024 rows high, since the last row is 1023, so [0,
        // 1024] is out of range.
        row("measured rows beyond the frame",
            edited(held, set("measuredRows", QJsonArray{0, 1024})),
            "\"measuredRows\" must be [from, to]");
        row("measured rows reversed", edited(held, set("measuredRows", QJsonArray{9, 8})),
            "\"measuredRows\" must be [from, to]");
        row("transposed as text", edited(held, set("transposed", "yes")),
            "\"transposed\" must be true or false");
        row("version as text", edited(points, set("version", "1")), "\"version\" must be a number");
        row("width missing", edited(points, without("width")), "\"width\" is missing");
        row("height 0", edited(points, set("height", 0)), "\"height\" must be a whole number");
        row("height fractional", edited(points, set("height", 511.5)),
            "\"height\" must be a whole");
        row("width too large", edited(points, set("width", 1e12)), "\"width\" must be a whole");
        row("slope missing", edited(points, without("referenceLine.slope")),
            "\"referenceLine.slope\" is missing");
        row("intercept null", edited(points, set("referenceLine.intercept", QJsonValue())),
            "\"referenceLine.intercept\" must be a number, not null");
        // A number too large for a double is refused by the JSON parser itself, so the message is
        // a syntax error with a line number rather than a field name.
        row("slope infinite", edited(points, set("referenceLine.slope", "@RAW@"), "1e999"),
            "illegal number on line ");
        row("reference line not an object", edited(points, set("referenceLine", 3)),
            "\"referenceLine\" must be an object");
        row("variable x", edited(points, set("deviation.variable", "x")),
            "\"deviation.variable\" must be \"y\"");
        row("basis unknown", edited(points, set("deviation.basis", "chebyshev")),
            "\"deviation.basis\" must be one of");
        row("arithmetic unknown", edited(points, set("deviation.arithmetic", "quad")),
            "\"deviation.arithmetic\" must be one of");
        row("order missing", edited(points, without("deviation.order")),
            "\"deviation.order\" is missing");
        row("order negative", edited(points, set("deviation.order", -1)),
            "\"deviation.order\" must be a whole number");
        // fromPoints has five coefficients and order n needs n + 1, so order 3 wants 4 and order 6
        // wants 7.
        row("more coefficients than the order", edited(points, set("deviation.order", 3)),
            "\"deviation.coefficients\" holds 5 numbers, but order 3 needs 4");
        row("fewer coefficients than the order", edited(points, set("deviation.order", 6)),
            "\"deviation.coefficients\" holds 5 numbers, but order 6 needs 7");
        row("coefficient as text",
            edited(points, set("deviation.coefficients", QJsonArray{1, "2", 3, 4, 5})),
            "\"deviation.coefficients[1]\" must be a number, not a string");
        row("coefficients not an array", edited(points, set("deviation.coefficients", 1)),
            "\"deviation.coefficients\" must be an array");
        // The message must name the row y where the coefficients give a shift that is not a finite
        // number.
        row("shift overflows",
            edited(points, set("deviation.coefficients", QJsonArray{0, 0, 0, 0, 1e306})),
            "\"deviation.coefficients\" give a shift at y = ");
        row("Legendre without a domain", edited(trace, without("deviation.domain")),
            "\"deviation.domain\" is missing");
        row("Legendre domain downwards", edited(trace, set("deviation.domain", QJsonArray{5, 1})),
            "\"deviation.domain\" must run upwards");
        row("Legendre domain of one number", edited(trace, set("deviation.domain", QJsonArray{5})),
            "\"deviation.domain\" must be an array of two numbers");
        row("zero rule unknown", edited(points, set("zero.rule", "maximum")),
            "\"zero.rule\" must be one of");
        row("zero offset missing", edited(points, without("zero.offset")),
            "\"zero.offset\" is missing");
        row("zero offset beyond double range",
            edited(points, set("zero.offset", "@RAW@"), "-1e400"), "illegal number on line ");
        row("no origin", edited(points, without("origin")), "\"origin\" is missing");
        // Exactly one origin kind is allowed: removing points leaves none, and adding an empty
        // trace to a points document gives two.
        row("origin without points or trace", edited(points, without("origin.points")),
            "\"origin\" must hold one of \"points\", \"trace\" and \"lines\"");
        row("origin with points and trace", edited(points, set("origin.trace", QJsonArray{})),
            "\"origin\" must hold one of \"points\", \"trace\" and \"lines\"");
        row("point B missing", edited(points, without("origin.points.B")),
            "\"origin.points.B\" is missing");
        row("point 3 of one number", edited(points, set("origin.points.3", QJsonArray{1})),
            "\"origin.points.3\" must be an array of two numbers");
        // 1e39 is above the largest float, about 3.4e38, so the point cannot be held in single
        // precision.
        row("point beyond single precision",
            edited(points, set("origin.points.A", QJsonArray{1e39, 0})),
            "\"origin.points.A\" must hold numbers that single precision");
        row("trace entry of two", edited(trace, set("origin.trace", QJsonArray{QJsonArray{1, 2}})),
            "\"origin.trace[0]\" must be [y, x, used]");
        row("trace used as text",
            edited(trace, set("origin.trace",
                              QJsonArray{QJsonArray{1, 2, true}, QJsonArray{1, 2, "yes"}})),
            "\"origin.trace[1][2]\" must be true or false");
        row("trace not an array", edited(trace, set("origin.trace", 7)),
            "\"origin.trace\" must be an array");
        row("image not text", edited(trace, set("origin.image", 1)),
            "\"origin.image\" must be a string");
        row("program missing", edited(points, without("origin.program")),
            "\"origin.program\" is missing");
        row("created not a time", edited(points, set("origin.created", "yesterday")),
            "\"origin.created\" must be a date and time");

        const Calibration field = heldField();
        // A field needs version 3, and so does the zero rule "none", even on a points document.
        row("field in version 2", edited(field, set("version", 2)), "\"version\" must be 3");
        row("zero rule none in version 1", edited(points, set("zero.rule", "none")),
            "\"version\" must be 3");
        // A field is accepted only as Legendre in double arithmetic.
        row("field in single arithmetic", edited(field, set("deviation.arithmetic", "single")),
            "\"deviation.arithmetic\" must be one of \"double\"");
        row("field in monomials", edited(field, set("deviation.basis", "monomial")),
            "\"deviation.basis\" must be one of \"legendre\"");
        row("field order beyond 10", edited(field, set("deviation.orderX", 11)),
            "\"deviation.orderX\" must be a whole number from 0 to 10");
        row("field without orderY", edited(field, without("deviation.orderY")),
            "\"deviation.orderY\" is missing");
        // orderY 2 needs three coefficient rows, and each row needs orderX + 1 = 2 numbers.
        row("field of too few coefficient rows",
            edited(field, set("deviation.coefficients", QJsonArray{QJsonArray{1, 2}})),
            "\"deviation.coefficients\" holds 1 rows, but orderY 2 needs 3");
        row("field row of the wrong length",
            edited(field, set("deviation.coefficients",
                              QJsonArray{QJsonArray{0, 0}, QJsonArray{0}, QJsonArray{0, 0}})),
            "\"deviation.coefficients[1]\" must be an array of 2 numbers");
        row("field column domain downwards",
            edited(field, set("deviation.domainX", QJsonArray{350, 50})),
            "\"deviation.domainX\" must run upwards");
        // A term of -400 in the first power of u makes the shift fall faster than the column
        // rises, so u + s(u, y) would run backwards along the row.
        row("field that folds its rows",
            edited(field, set("deviation.coefficients",
                              QJsonArray{QJsonArray{0, -400}, QJsonArray{0, 0}, QJsonArray{0, 0}})),
            "would fold row y = ");
        // 1048576 columns by 300 rows goes past the stated limit of 67108864.
        row("field beyond any frame", edited(field, set("width", 1048576)),
            "more than the 67108864 a field calibration may cover");
        row("measured columns reversed",
            edited(field, set("measuredColumns", QJsonArray{300, 100})),
            "\"measuredColumns\" must be [from, to] with from <= to");
        row("line not an object", edited(field, set("origin.lines", QJsonArray{3})),
            "\"origin.lines[0]\" must be an object");
        row("line without its column",
            edited(field, set("origin.lines",
                              QJsonArray{QJsonObject{{"used", true}, {"trace", QJsonArray{}}}})),
            "\"origin.lines[0].column\" is missing");
        row("line trace entry of two",
            edited(field, set("origin.lines",
                              QJsonArray{QJsonObject{{"column", 3},
                                                     {"used", true},
                                                     {"trace", QJsonArray{QJsonArray{1, 2}}}}})),
            "\"origin.lines[0].trace[0]\" must be [y, x, used]");
    }
    void malformedIsRefused() {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        // Parsed from bytes under a made-up name, which every error must begin with, quoted.
        const CalibrationRead read = parseCalibration(json, QStringLiteral("bad.json"));
        QVERIFY(!read.ok());
        QVERIFY2(read.error.startsWith(QLatin1String("\"bad.json\"")), qPrintable(read.error));
        QVERIFY2(read.error.contains(field), qPrintable(read.error));
    }

    // A calibration the reader would refuse is not written, and the file of
    // that name keeps its bytes; so does one that cannot be replaced.
    void refusedWritesLeaveTheFile() {
        QTemporaryDir folder;
        const QString fileName = folder.filePath(QStringLiteral("cal.json"));
        writePlainly(fileName, "old");
        Calibration bad = fromPoints();
        // The appended infinity sits at index 5. The writer refuses what the reader would refuse
        // and names that entry, so the old bytes stay.
        bad.deviation.coefficients.push_back(std::numeric_limits<double>::infinity());
        const QString problem = writeCalibrationFile(fileName, bad);
        QVERIFY2(problem.contains(QLatin1String("deviation.coefficients[5]")), qPrintable(problem));
        QCOMPARE(contentsOf(fileName), QByteArray("old"));

        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
        const QString folderName = folder.filePath(QStringLiteral("folder"));
        // A folder cannot be replaced by the file, and the listing shows that the refused write
        // left nothing behind.
        QVERIFY(!writeCalibrationFile(folderName, fromPoints()).isEmpty());
        QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 (QStringList{QStringLiteral("cal.json"), QStringLiteral("folder")}));
    }

    void missingFileIsNamed() {
        // A missing file is reported with its path rather than as a parse error.
        const CalibrationRead read = readCalibrationFile(QStringLiteral("/nonexistent/cal.json"));
        QVERIFY(!read.ok());
        QVERIFY(read.error.contains(QLatin1String("/nonexistent/cal.json")));
    }

    // Rounded with halves up, the calibration's shifts are the window's
    // table, row for row.
    void fromPointsRoundsToTheWindowsTable_data() {
        QTest::addColumn<PointCoordinates>("Px");
        QTest::addColumn<PointCoordinates>("Py");
        QTest::addColumn<int>("order");
        // Each example point set at orders 0 through 6, plus the parabola from PointFixtures at
        // orders 2 through 6.
        for (const QString& name : {QStringLiteral("cubic"), QStringLiteral("parabola-24bit"),
                                    QStringLiteral("parabola-8bit")}) {
            const PointsRead points = examplePoints(name);
            QVERIFY2(points.ok(), qPrintable(points.error));
            for (int order = 0; order <= 6; ++order)
                QTest::addRow("%s, order %d", qPrintable(name), order)
                    << points.Px << points.Py << order;
        }
        for (int order = 2; order <= 6; ++order)
            QTest::addRow("parabola, order %d", order) << parabolaPx() << defaultPy() << order;
    }
    void fromPointsRoundsToTheWindowsTable() {
        QFETCH(PointCoordinates, Px);
        QFETCH(PointCoordinates, Py);
        QFETCH(int, order);
        FitRequest request;
        request.Px = Px;
        request.Py = Py;
        request.Order = std::int16_t(order);
        const FitResult fit = calculateFit(request);
        // Only fits without a warning or a singular matrix are compared, because those are the
        // ones that build a table.
        QVERIFY(!fit.warning && !fit.singular);
        const auto calibration = calibrationFromPoints(Px, Py, order);
        QVERIFY(calibration);
        // Through the file, as `apply` will see it.
        const CalibrationRead read =
            parseCalibration(calibrationJson(*calibration), QStringLiteral("cal.json"));
        QVERIFY2(read.ok(), qPrintable(read.error));
        for (int y = 0; y < RowCount; ++y)
            QCOMPARE(std::floor(read.calibration.shiftAt(y) + 0.5), double(fit.RowShift[y]));
        // The parabola must also give the same table as tst_calculate: 13 at both ends, 3 at rows
        // 128 and 384, and 0 in the middle.
        if (Px == parabolaPx()) {
            const std::vector<double> shifts = read.calibration.shifts(RowCount);
            for (auto [y, shift] : {std::pair{0, 13}, {128, 3}, {256, 0}, {384, 3}, {511, 13}})
                QCOMPARE(std::floor(shifts[std::size_t(y)] + 0.5), double(shift));
        }
    }
};

ROWSHIFT_TEST_MAIN(CalibrationFileTest)
#include "tst_calibrationfile.moc"
