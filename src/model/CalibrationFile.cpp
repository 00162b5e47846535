/*
 * Writes a Calibration as an indented JSON document and reads one back with full checking.
 * calibrationJson stamps the lowest format version the calibration needs. writeCalibrationFile
 * parses its own output before writing it atomically, so nothing is written that parseCalibration
 * would refuse. parseCalibration reads the header, sizes, reference line, deviation, zero, extent
 * and origin in that order through one FieldReader, which keeps only the first problem. On any
 * problem the result holds a default Calibration and that message. readCalibrationFile puts a
 * size-limited file read in front of the parse.
 */
#include "model/CalibrationFile.h"

#include "io/AtomicFile.h"
#include "io/SmallTextFile.h"
#include "model/ShiftGrid.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace rowshift {

namespace {

const QString FormatName = QStringLiteral("rowshift-calibration");
// Version 1 documents have a polynomial that holds at every row. Version 2
// adds what changes the correction of a frame (the extrapolation held at
// the measured rows, the transposed frame): a program that knows only
// version 1 refuses such a document rather than misreading it. Version 3
// adds the shift that varies along the rows (a deviation in x and y), which
// a program that knows only versions 1 and 2 must refuse in the same way.
// Every document is written with the lowest version that holds it, so what
// needs neither is still written as version 1.
constexpr int FormatVersion = 1;
constexpr int HoldVersion = 2;
constexpr int FieldVersion = 3;
constexpr int LatestVersion = FieldVersion;

const QString ExtrapolationKey = QStringLiteral("extrapolation");
const QString MeasuredRowsKey = QStringLiteral("measuredRows");
const QString MeasuredColumnsKey = QStringLiteral("measuredColumns");
const QString TransposedKey = QStringLiteral("transposed");
// deviation.variable: the height alone, or the column and the height.
const QString RowVariable = QStringLiteral("y");
// readDeviation compares deviation.variable with this value to hand the object to readField; any
// value other than it or "y" is refused.
const QString FieldVariable = QStringLiteral("x,y");

// Beyond any real fit; keeps a hostile document from asking for absurd
// amounts of work.
constexpr int MaxOrder = 20;
// 64 MiB, the largest file readSmallTextFile is asked to accept.
constexpr qint64 MaxFileBytes = qint64(64) << 20;

// The labels of the ten control points in the document, in the order of
// PointCoordinates: A, B, 1..8.
const std::array<QString, ControlPointCount> PointKeys = {
    QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("1"), QStringLiteral("2"),
    QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
    QStringLiteral("7"), QStringLiteral("8"),
};

// The name functions give the strings the reader accepts back through choice, so names written and
// names read agree.
QString basisName(PolynomialBasis basis) {
    return basis == PolynomialBasis::Legendre ? QStringLiteral("legendre")
                                              : QStringLiteral("monomial");
}

QString arithmeticName(PolynomialArithmetic arithmetic) {
    return arithmetic == PolynomialArithmetic::Single ? QStringLiteral("single")
                                                      : QStringLiteral("double");
}

QString extrapolationName(Extrapolation extrapolation) {
    return extrapolation == Extrapolation::Hold ? QStringLiteral("hold")
                                                : QStringLiteral("polynomial");
}

// A field or the zero rule None needs version 3 even when also held or transposed; Hold or
// transposed alone needs 2. readExtent uses this same function, so a document claiming a lower
// version than its content needs is refused.
int versionNeeded(const Calibration& calibration) {
    if (calibration.field || calibration.zeroRule == ZeroRule::None)
        return FieldVersion;
    return calibration.extrapolation == Extrapolation::Hold || calibration.transposed
               ? HoldVersion
               : FormatVersion;
}

QString zeroRuleName(ZeroRule rule) {
    switch (rule) {
    case ZeroRule::MinimumRounded:
        return QStringLiteral("minimum-rounded");
    case ZeroRule::None:
        return QStringLiteral("none");
    case ZeroRule::Minimum:
        break;
    }
    return QStringLiteral("minimum");
}

// ---------------------------------------------------------------- writing

// A control point is single precision: written as the shortest decimal that
// reads back as the same float ("300.1" rather than the double expansion of
// 300.1f, "300.100006103515625"), which reads back as that float again.
double shortestForFloat(float value) {
    // to_chars gives the shortest text that reads back as the same float, and from_chars reads
    // that text as a double. If the parse fails, result keeps the float's own value.
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    double result = value;
    std::from_chars(text.data(), written.ptr, result);
    return result;
}

QJsonArray pair(double first, double second) {
    return QJsonArray{first, second};
}

// order is derived from the coefficient count, so readDeviation's order + 1 check holds on reading
// back. The domain is written only for Legendre, the only case in which it is read.
QJsonObject deviationJson(const DeviationPolynomial& deviation) {
    QJsonArray coefficients;
    for (double c : deviation.coefficients)
        coefficients.append(c);
    QJsonObject json{
        {QStringLiteral("variable"), QStringLiteral("y")},
        {QStringLiteral("basis"), basisName(deviation.basis)},
        {QStringLiteral("arithmetic"), arithmeticName(deviation.arithmetic)},
        {QStringLiteral("order"), deviation.order()},
        {QStringLiteral("coefficients"), coefficients},
    };
    if (deviation.basis == PolynomialBasis::Legendre)
        json.insert(QStringLiteral("domain"), pair(deviation.domainLow, deviation.domainHigh));
    return json;
}

// The deviation of a field: coefficients[k] holds the terms of P_k(y) times
// P_0(x), P_1(x), ...
QJsonObject fieldJson(const LegendreSurface& field) {
    // One JSON row per y term, each holding the x terms: orderY + 1 rows of orderX + 1 numbers,
    // the shape readField checks. The basis and arithmetic are fixed to the only ones readField
    // accepts.
    QJsonArray rows;
    for (int k = 0; k < field.termsY(); ++k) {
        QJsonArray row;
        for (int j = 0; j < field.termsX(); ++j)
            row.append(field.coefficient(j, k));
        rows.append(row);
    }
    return QJsonObject{
        {QStringLiteral("variable"), FieldVariable},
        {QStringLiteral("basis"), basisName(PolynomialBasis::Legendre)},
        {QStringLiteral("arithmetic"), arithmeticName(PolynomialArithmetic::Double)},
        {QStringLiteral("orderX"), field.orderX},
        {QStringLiteral("orderY"), field.orderY},
        {QStringLiteral("domainX"), pair(field.domainX.low, field.domainX.high)},
        {QStringLiteral("domain"), pair(field.domainY.low, field.domainY.high)},
        {QStringLiteral("coefficients"), rows},
    };
}

// Each point becomes [y, x, used], the order readTrace expects.
QJsonArray traceJson(const std::vector<TracePoint>& points) {
    QJsonArray trace;
    for (const TracePoint& point : points)
        trace.append(QJsonArray{point.y, point.x, point.used});
    return trace;
}

// The kind decides which one of points, trace or lines is written, matching readOrigin's rule that
// exactly one is present.
QJsonObject originJson(const CalibrationOrigin& origin) {
    QJsonObject json{
        {QStringLiteral("program"), origin.program},
        {QStringLiteral("created"), origin.created},
    };
    if (!origin.image.isEmpty())
        json.insert(QStringLiteral("image"), origin.image);
    if (origin.kind == CalibrationOrigin::Kind::Points) {
        QJsonObject points;
        for (int i = 0; i < ControlPointCount; ++i)
            points.insert(PointKeys[std::size_t(i)],
                          pair(shortestForFloat(origin.Px[std::size_t(i)]),
                               shortestForFloat(origin.Py[std::size_t(i)])));
        json.insert(QStringLiteral("points"), points);
    } else if (origin.kind == CalibrationOrigin::Kind::Trace) {
        json.insert(QStringLiteral("trace"), traceJson(origin.trace));
    } else {
        QJsonArray lines;
        for (const TracedLine& line : origin.lines)
            lines.append(QJsonObject{{QStringLiteral("column"), line.column},
                                     {QStringLiteral("used"), line.used},
                                     {QStringLiteral("trace"), traceJson(line.trace)}});
        json.insert(QStringLiteral("lines"), lines);
    }
    return json;
}

// ---------------------------------------------------------------- reading

QString jsonTypeName(const QJsonValue& value) {
    // Undefined, the value of an absent key, is called "nothing" in messages.
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("true or false");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Reads the fields of one document, keeping the first problem found. After
// a problem the accessors return harmless defaults, so the reading goes on
// to its end without checks at every step; only the first message counts.
class FieldReader {
public:
    // The source, usually a file name, begins every message.
    explicit FieldReader(QString source) : m_source(std::move(source)) {}

    // fail and failDocument always write a non-empty message, so failed turns true on the first
    // problem and stays true.
    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }

    // Later problems are dropped. The message names the source and the dotted path, such as
    // "deviation.order".
    void fail(const QString& field, const QString& problem) {
        if (!failed())
            m_error = QStringLiteral("\"%1\": field \"%2\" %3").arg(m_source, field, problem);
    }
    void failDocument(const QString& problem) {
        if (!failed())
            m_error = QStringLiteral("\"%1\" %2").arg(m_source, problem);
    }

    // The value of field `key` of `parent`, whose own name is `path`; a
    // missing field is a problem.
    std::optional<QJsonValue> field(const QJsonObject& parent, const QString& path,
                                    const QString& key) {
        // Only an absent key fails here. A key present with null is returned, and the caller's
        // type check then refuses it.
        const QJsonValue value = parent.value(key);
        if (value.isUndefined()) {
            fail(join(path, key), QStringLiteral("is missing."));
            return std::nullopt;
        }
        return value;
    }

    // After a type failure the converted value is an empty object, so reads inside it only report
    // missing fields, which fail ignores.
    QJsonObject object(const QJsonObject& parent, const QString& path, const QString& key) {
        const auto value = field(parent, path, key);
        if (value && !value->isObject())
            mistyped(join(path, key), QStringLiteral("an object"), *value);
        return value ? value->toObject() : QJsonObject();
    }

    QJsonArray array(const QJsonObject& parent, const QString& path, const QString& key) {
        const auto value = field(parent, path, key);
        if (value && !value->isArray())
            mistyped(join(path, key), QStringLiteral("an array"), *value);
        return value ? value->toArray() : QJsonArray();
    }

    QString string(const QJsonObject& parent, const QString& path, const QString& key) {
        const auto value = field(parent, path, key);
        if (value && !value->isString())
            mistyped(join(path, key), QStringLiteral("a string"), *value);
        return value ? value->toString() : QString();
    }

    // A wrong type or a non-finite number returns 0 after failing, a harmless value for the reads
    // that follow.
    double number(const QJsonValue& value, const QString& name) {
        if (!value.isDouble()) {
            mistyped(name, QStringLiteral("a number"), value);
            return 0;
        }
        const double number = value.toDouble();
        if (!std::isfinite(number)) {
            fail(name, QStringLiteral("must be a finite number."));
            return 0;
        }
        return number;
    }
    double number(const QJsonObject& parent, const QString& path, const QString& key) {
        const auto value = field(parent, path, key);
        return value ? number(*value, join(path, key)) : 0;
    }

    // Returns low after any failure, including one from before the call, so a size such as height
    // is never 0 when low is 1. In range 1..N, both 3.5 and 0 fail with the range named in the
    // message.
    int wholeNumber(const QJsonObject& parent, const QString& path, const QString& key, int low,
                    int high) {
        const QString name = join(path, key);
        const double value = number(parent, path, key);
        if (failed())
            return low;
        if (value != std::floor(value) || value < low || value > high) {
            fail(name, QStringLiteral("must be a whole number from %1 to %2, not %3.")
                           .arg(low)
                           .arg(high)
                           .arg(value));
            return low;
        }
        return int(value);
    }

    // A non-boolean fails; toBool then gives false.
    bool boolean(const QJsonValue& value, const QString& name) {
        if (!value.isBool())
            mistyped(name, QStringLiteral("true or false"), value);
        return value.toBool();
    }

    // One of `names`: the index of the one given.
    int choice(const QJsonObject& parent, const QString& path, const QString& key,
               const QStringList& names) {
        // Returns 0 when the string is unreadable or not among `names`, so callers treat index 0
        // as the default. With {"polynomial", "hold"}, "hold" gives 1.
        const QString value = string(parent, path, key);
        if (failed())
            return 0;
        const int index = int(names.indexOf(value));
        if (index < 0)
            fail(join(path, key), QStringLiteral("must be one of \"%1\", not \"%2\".")
                                      .arg(names.join(QStringLiteral("\", \"")), value));
        return std::max(index, 0);
    }

    // [first, second], two finite numbers.
    std::array<double, 2> pair(const QJsonValue& value, const QString& name) {
        // A non-array converts to an empty array, so these two tests together refuse both a wrong
        // type and a wrong length.
        const QJsonArray array = value.toArray();
        if (!value.isArray() || array.size() != 2) {
            fail(name, QStringLiteral("must be an array of two numbers."));
            return {0, 0};
        }
        return {number(array[0], name + QStringLiteral("[0]")),
                number(array[1], name + QStringLiteral("[1]"))};
    }

    // Top-level fields have an empty path and keep their bare key; nested ones read like
    // "origin.points".
    static QString join(const QString& path, const QString& key) {
        return path.isEmpty() ? key : path + QLatin1Char('.') + key;
    }

private:
    void mistyped(const QString& name, const QString& expected, const QJsonValue& value) {
        fail(name, QStringLiteral("must be %1, not %2.").arg(expected, jsonTypeName(value)));
    }

    QString m_source;
    QString m_error;
};

void readHeader(FieldReader& reader, const QJsonObject& document) {
    const QString format = reader.string(document, {}, QStringLiteral("format"));
    if (reader.failed())
        return;
    if (format != FormatName) {
        reader.failDocument(QStringLiteral("is not a rowshift calibration: field \"format\" is "
                                           "\"%1\", not \"%2\".")
                                .arg(format, FormatName));
        return;
    }
    const double version = reader.number(document, {}, QStringLiteral("version"));
    if (!reader.failed() &&
        (version != std::floor(version) || version < FormatVersion || version > LatestVersion))
        reader.fail(QStringLiteral("version"),
                    QStringLiteral("is %1; this program reads calibration versions %2 to %3.")
                        .arg(version)
                        .arg(FormatVersion)
                        .arg(LatestVersion));
}

// The optional fields of version 2; absent, a calibration is what version 1
// describes.
void readExtent(FieldReader& reader, const QJsonObject& document, Calibration& calibration) {
    // Rows are checked against height, so height must be read before this: with height 512, [0,
    // 511] passes and [0, 512] fails.
    if (document.contains(MeasuredRowsKey)) {
        const auto [from, to] = reader.pair(document.value(MeasuredRowsKey), MeasuredRowsKey);
        if (!reader.failed() && (from != std::floor(from) || to != std::floor(to) || from < 0 ||
                                 from > to || to >= calibration.height))
            reader.fail(MeasuredRowsKey,
                        QStringLiteral("must be [from, to]: whole heights with 0 <= from <= to < "
                                       "height (%1).")
                            .arg(calibration.height));
        // Only heights the checks passed are turned into ints: a value
        // beyond an int's range has no int.
        if (!reader.failed())
            calibration.measuredRows = HeightRange{int(from), int(to)};
    }
    if (document.contains(ExtrapolationKey)) {
        // Only "hold" gives index 1; a failed choice gives Polynomial. Hold needs measuredRows,
        // which is why the rows are read first.
        calibration.extrapolation = reader.choice(document, {}, ExtrapolationKey,
                                                  {extrapolationName(Extrapolation::Polynomial),
                                                   extrapolationName(Extrapolation::Hold)}) == 1
                                        ? Extrapolation::Hold
                                        : Extrapolation::Polynomial;
        if (!reader.failed() && calibration.extrapolation == Extrapolation::Hold &&
            !calibration.measuredRows)
            reader.fail(
                ExtrapolationKey,
                QStringLiteral("is \"hold\", which needs the field \"%1\".").arg(MeasuredRowsKey));
    }
    if (document.contains(TransposedKey))
        calibration.transposed = reader.boolean(document.value(TransposedKey), TransposedKey);
    // Columns mean something only to a shift that varies along the rows.
    if (calibration.field && document.contains(MeasuredColumnsKey)) {
        // Read only when the deviation is a field, so readDeviation must run before readExtent;
        // for a row calibration the key is ignored. from may equal to.
        const auto [from, to] = reader.pair(document.value(MeasuredColumnsKey), MeasuredColumnsKey);
        if (!reader.failed() && !(from <= to))
            reader.fail(MeasuredColumnsKey, QStringLiteral("must be [from, to] with from <= to."));
        calibration.measuredColumns = ColumnSpan{from, to};
    }
    // This is the version readHeader already accepted, since readExtent runs only when nothing has
    // failed.
    const double version = document.value(QStringLiteral("version")).toDouble();
    // A field or zero rule None in a document below version 3 fails here. Otherwise a held or
    // transposed calibration in a version 1 document fails the next check.
    if (!reader.failed() && versionNeeded(calibration) == FieldVersion && version < FieldVersion)
        reader.fail(QStringLiteral("version"),
                    QStringLiteral("must be %1 for a calibration whose shift varies along the "
                                   "rows (deviation.variable \"%2\") or whose zero rule is "
                                   "\"%3\".")
                        .arg(FieldVersion)
                        .arg(FieldVariable, zeroRuleName(ZeroRule::None)));
    if (!reader.failed() && versionNeeded(calibration) > version)
        reader.fail(QStringLiteral("version"),
                    QStringLiteral("must be %1 for a calibration that holds its ends or is "
                                   "transposed.")
                        .arg(HoldVersion));
}

// [low, high] with low < high, and room to map it onto [-1, 1].
LegendreDomain readDomain(FieldReader& reader, const QJsonObject& json, const QString& path,
                          const QString& key) {
    // A missing domain has already failed through field; [0, 1] only keeps the check below quiet.
    // The finiteness test refuses intervals so narrow that 2 / (high - low) overflows, such as [0,
    // 1e-320].
    const QString name = FieldReader::join(path, key);
    const auto domain = reader.field(json, path, key);
    const auto [low, high] = domain ? reader.pair(*domain, name) : std::array<double, 2>{0, 1};
    if (!reader.failed() && !(low < high && std::isfinite(2 / (high - low))))
        reader.fail(name, QStringLiteral("must run upwards: [low, high] with low < high."));
    return {low, high};
}

// The deviation in the straightened column and the height (version 3).
LegendreSurface readField(FieldReader& reader, const QJsonObject& json, const QString& path) {
    LegendreSurface field;
    // A field is always Legendre in double arithmetic; any other value fails through choice.
    if (reader.choice(json, path, QStringLiteral("basis"),
                      {basisName(PolynomialBasis::Legendre)}) != 0 ||
        reader.choice(json, path, QStringLiteral("arithmetic"),
                      {arithmeticName(PolynomialArithmetic::Double)}) != 0)
        return field;
    // The orders are bounded by LegendreSurface::MaxOrder, so termsX fits the fixed buffers
    // straightenedColumn uses.
    field.orderX =
        reader.wholeNumber(json, path, QStringLiteral("orderX"), 0, LegendreSurface::MaxOrder);
    field.orderY =
        reader.wholeNumber(json, path, QStringLiteral("orderY"), 0, LegendreSurface::MaxOrder);
    field.domainX = readDomain(reader, json, path, QStringLiteral("domainX"));
    field.domainY = readDomain(reader, json, path, QStringLiteral("domain"));
    const QJsonArray rows = reader.array(json, path, QStringLiteral("coefficients"));
    if (reader.failed())
        return field;
    const QString name = path + QStringLiteral(".coefficients");
    // The row count is checked before any row is read: orderY 2 needs 3 rows.
    if (rows.size() != field.termsY()) {
        reader.fail(name, QStringLiteral("holds %1 rows, but orderY %2 needs %3.")
                              .arg(rows.size())
                              .arg(field.orderY)
                              .arg(field.termsY()));
        return field;
    }
    // Coefficients are appended with the y term outer and the x term inner, the layout fieldJson
    // writes; reading stops at the first malformed row.
    for (qsizetype k = 0; k < rows.size() && !reader.failed(); ++k) {
        const QString rowName = name + QStringLiteral("[%1]").arg(k);
        const QJsonArray row = rows[k].toArray();
        if (!rows[k].isArray() || row.size() != field.termsX()) {
            reader.fail(rowName, QStringLiteral("must be an array of %1 numbers (orderX %2 + 1).")
                                     .arg(field.termsX())
                                     .arg(field.orderX));
            break;
        }
        for (qsizetype j = 0; j < row.size(); ++j)
            field.coefficients.push_back(
                reader.number(row[j], rowName + QStringLiteral("[%1]").arg(j)));
    }
    return field;
}

DeviationPolynomial readDeviation(FieldReader& reader, const QJsonObject& document,
                                  Calibration& calibration) {
    const QString path = QStringLiteral("deviation");
    const QJsonObject json = reader.object(document, {}, path);
    DeviationPolynomial deviation;
    if (reader.failed())
        return deviation;
    if (const QString variable = reader.string(json, path, QStringLiteral("variable"));
        !reader.failed() && variable == FieldVariable) {
        // For a field the returned polynomial stays default and is not used.
        calibration.field = readField(reader, json, path);
        return deviation;
    } else if (!reader.failed() && variable != RowVariable)
        reader.fail(path + QStringLiteral(".variable"),
                    QStringLiteral("must be \"y\" (the height above the bottom row) or \"x,y\" "
                                   "(the column and the height), not \"%1\".")
                        .arg(variable));
    deviation.basis = reader.choice(json, path, QStringLiteral("basis"),
                                    {basisName(PolynomialBasis::Monomial),
                                     basisName(PolynomialBasis::Legendre)}) == 1
                          ? PolynomialBasis::Legendre
                          : PolynomialBasis::Monomial;
    deviation.arithmetic = reader.choice(json, path, QStringLiteral("arithmetic"),
                                         {arithmeticName(PolynomialArithmetic::Single),
                                          arithmeticName(PolynomialArithmetic::Double)}) == 0
                               ? PolynomialArithmetic::Single
                               : PolynomialArithmetic::Double;
    // order is read before the coefficients so their count can be checked: order 3 needs 4.
    const int order = reader.wholeNumber(json, path, QStringLiteral("order"), 0, MaxOrder);
    const QJsonArray coefficients = reader.array(json, path, QStringLiteral("coefficients"));
    if (reader.failed())
        return deviation;
    if (coefficients.size() != order + 1) {
        reader.fail(path + QStringLiteral(".coefficients"),
                    QStringLiteral("holds %1 numbers, but order %2 needs %3.")
                        .arg(coefficients.size())
                        .arg(order)
                        .arg(order + 1));
        return deviation;
    }
    // Each entry is checked on its own, so a non-number fails with its index in the message.
    for (qsizetype i = 0; i < coefficients.size(); ++i)
        deviation.coefficients.push_back(
            reader.number(coefficients[i], path + QStringLiteral(".coefficients[%1]").arg(i)));

    if (deviation.basis == PolynomialBasis::Legendre) {
        const LegendreDomain domain = readDomain(reader, json, path, QStringLiteral("domain"));
        deviation.domainLow = domain.low;
        deviation.domainHigh = domain.high;
    }
    return deviation;
}

void readZero(FieldReader& reader, const QJsonObject& document, Calibration& calibration) {
    const QString path = QStringLiteral("zero");
    const QJsonObject json = reader.object(document, {}, path);
    if (reader.failed())
        return;
    // The array follows the order of the names passed to choice, so the index maps straight back
    // to the rule.
    constexpr ZeroRule rules[] = {ZeroRule::MinimumRounded, ZeroRule::Minimum, ZeroRule::None};
    calibration.zeroRule = rules[reader.choice(
        json, path, QStringLiteral("rule"),
        {zeroRuleName(rules[0]), zeroRuleName(rules[1]), zeroRuleName(rules[2])})];
    // Any finite offset is accepted; checkShiftsFinite later tests the shifts that result.
    calibration.zeroOffset = reader.number(json, path, QStringLiteral("offset"));
}

void readPoints(FieldReader& reader, const QJsonValue& value, CalibrationOrigin& origin) {
    const QString path = QStringLiteral("origin.points");
    if (!value.isObject()) {
        reader.fail(path, QStringLiteral("must be an object, not %1.").arg(jsonTypeName(value)));
        return;
    }
    const QJsonObject points = value.toObject();
    // All ten labels are required and other keys are ignored. A value beyond float range would
    // become infinite when narrowed, so it is refused first.
    for (std::size_t i = 0; i < PointKeys.size(); ++i) {
        const auto point = reader.field(points, path, PointKeys[i]);
        const QString name = FieldReader::join(path, PointKeys[i]);
        const auto [x, y] = point ? reader.pair(*point, name) : std::array<double, 2>{0, 0};
        // The points are single precision, as the window keeps them.
        constexpr double FloatMax = std::numeric_limits<float>::max();
        if (!reader.failed() && (std::abs(x) > FloatMax || std::abs(y) > FloatMax))
            reader.fail(name, QStringLiteral("must hold numbers that single precision can hold."));
        origin.Px[i] = float(x);
        origin.Py[i] = float(y);
    }
}

std::vector<TracePoint> readTrace(FieldReader& reader, const QJsonValue& value,
                                  const QString& path) {
    std::vector<TracePoint> points;
    if (!value.isArray()) {
        reader.fail(path, QStringLiteral("must be an array, not %1.").arg(jsonTypeName(value)));
        return points;
    }
    const QJsonArray trace = value.toArray();
    // Reading stops at the first malformed entry; the points before it are kept, but the parse
    // fails anyway.
    for (qsizetype i = 0; i < trace.size() && !reader.failed(); ++i) {
        const QString name = path + QStringLiteral("[%1]").arg(i);
        const QJsonArray entry = trace[i].toArray();
        if (!trace[i].isArray() || entry.size() != 3) {
            reader.fail(name, QStringLiteral("must be [y, x, used]: two numbers and true or "
                                             "false."));
            break;
        }
        TracePoint point;
        point.y = reader.number(entry[0], name + QStringLiteral("[0]"));
        point.x = reader.number(entry[1], name + QStringLiteral("[1]"));
        point.used = reader.boolean(entry[2], name + QStringLiteral("[2]"));
        points.push_back(point);
    }
    return points;
}

void readLines(FieldReader& reader, const QJsonValue& value, CalibrationOrigin& origin) {
    const QString path = QStringLiteral("origin.lines");
    if (!value.isArray()) {
        reader.fail(path, QStringLiteral("must be an array, not %1.").arg(jsonTypeName(value)));
        return;
    }
    const QJsonArray lines = value.toArray();
    for (qsizetype i = 0; i < lines.size() && !reader.failed(); ++i) {
        const QString name = path + QStringLiteral("[%1]").arg(i);
        if (!lines[i].isObject()) {
            reader.fail(name, QStringLiteral("must be an object: column, used and trace."));
            break;
        }
        const QJsonObject json = lines[i].toObject();
        TracedLine line;
        line.column = reader.number(json, name, QStringLiteral("column"));
        // Both used and trace are required for every line, through field.
        if (const auto used = reader.field(json, name, QStringLiteral("used")))
            line.used = reader.boolean(*used, name + QStringLiteral(".used"));
        if (const auto trace = reader.field(json, name, QStringLiteral("trace")))
            line.trace = readTrace(reader, *trace, name + QStringLiteral(".trace"));
        origin.lines.push_back(std::move(line));
    }
}

CalibrationOrigin readOrigin(FieldReader& reader, const QJsonObject& document) {
    const QString path = QStringLiteral("origin");
    const QJsonObject json = reader.object(document, {}, path);
    CalibrationOrigin origin;
    if (reader.failed())
        return origin;
    const bool hasPoints = json.contains(QStringLiteral("points"));
    const bool hasTrace = json.contains(QStringLiteral("trace"));
    const bool hasLines = json.contains(QStringLiteral("lines"));
    // No key or more than one key fails.
    if (int(hasPoints) + int(hasTrace) + int(hasLines) != 1) {
        reader.fail(path, QStringLiteral("must hold one of \"points\", \"trace\" and \"lines\"."));
        return origin;
    }
    if (hasPoints) {
        origin.kind = CalibrationOrigin::Kind::Points;
        readPoints(reader, json.value(QStringLiteral("points")), origin);
    } else if (hasTrace) {
        origin.kind = CalibrationOrigin::Kind::Trace;
        origin.trace =
            readTrace(reader, json.value(QStringLiteral("trace")), path + QStringLiteral(".trace"));
    } else {
        origin.kind = CalibrationOrigin::Kind::Lines;
        readLines(reader, json.value(QStringLiteral("lines")), origin);
    }
    if (json.contains(QStringLiteral("image")))
        origin.image = reader.string(json, path, QStringLiteral("image"));
    origin.program = reader.string(json, path, QStringLiteral("program"));
    origin.created = reader.string(json, path, QStringLiteral("created"));
    // created must parse as an ISO 8601 date and time, the form creationTimeText writes.
    if (!reader.failed() && !QDateTime::fromString(origin.created, Qt::ISODate).isValid())
        reader.fail(path + QStringLiteral(".created"),
                    QStringLiteral("must be a date and time in ISO 8601 form, such as "
                                   "\"2026-01-31T12:00:00Z\", not \"%1\".")
                        .arg(origin.created));
    return origin;
}

// The shift of every row must be a number: a polynomial that overflows on
// the frame, or a zero offset of the wrong size, would move rows by
// infinity.
void checkShiftsFinite(FieldReader& reader, const Calibration& calibration) {
    // fieldProblem returns a non-empty message when the surface cannot be applied; the message is
    // added to the failure.
    if (calibration.field) {
        if (const QString problem = fieldProblem(calibration); !problem.isEmpty())
            reader.fail(QStringLiteral("deviation.coefficients"), QStringLiteral("cannot be "
                                                                                 "applied: ") +
                                                                      problem);
        return;
    }
    // Uses shiftAt at every whole height of the calibration's own frame, so Hold clamping and the
    // offset apply. It stops at the first non-finite shift.
    for (int y = 0; y < calibration.height; ++y) {
        if (!std::isfinite(calibration.shiftAt(y))) {
            reader.fail(
                QStringLiteral("deviation.coefficients"),
                QStringLiteral("give a shift at y = %1 that is not a finite number.").arg(y));
            return;
        }
    }
}

} // namespace

// Optional keys are added only when they depart from version 1's defaults, so a plain calibration
// writes a version 1 document with none of them. measuredRows alone does not raise the version.
QByteArray calibrationJson(const Calibration& calibration) {
    QJsonObject document{
        {QStringLiteral("format"), FormatName},
        {QStringLiteral("version"), versionNeeded(calibration)},
        {QStringLiteral("width"), calibration.width},
        {QStringLiteral("height"), calibration.height},
        {QStringLiteral("referenceLine"),
         QJsonObject{{QStringLiteral("slope"), calibration.line.slope},
                     {QStringLiteral("intercept"), calibration.line.intercept}}},
        {QStringLiteral("deviation"),
         calibration.field ? fieldJson(*calibration.field) : deviationJson(calibration.deviation)},
        {QStringLiteral("zero"),
         QJsonObject{{QStringLiteral("rule"), zeroRuleName(calibration.zeroRule)},
                     {QStringLiteral("offset"), calibration.zeroOffset}}},
        {QStringLiteral("origin"), originJson(calibration.origin)},
    };
    if (calibration.measuredRows)
        document.insert(MeasuredRowsKey,
                        QJsonArray{calibration.measuredRows->from, calibration.measuredRows->to});
    if (calibration.field && calibration.measuredColumns)
        document.insert(MeasuredColumnsKey,
                        pair(calibration.measuredColumns->from, calibration.measuredColumns->to));
    if (calibration.extrapolation == Extrapolation::Hold)
        document.insert(ExtrapolationKey, extrapolationName(calibration.extrapolation));
    if (calibration.transposed)
        document.insert(TransposedKey, true);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

CalibrationRead parseCalibration(const QByteArray& json, const QString& source) {
    CalibrationRead result;
    FieldReader reader(source);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        // Qt refuses numbers beyond double range (1e999) here too.
        reader.failDocument(QStringLiteral("is not a JSON document: %1 on line %2 (byte %3).")
                                .arg(parseError.errorString())
                                .arg(json.left(parseError.offset).count('\n') + 1)
                                .arg(parseError.offset));
    else if (!document.isObject())
        reader.failDocument(QStringLiteral("is not a rowshift calibration: it holds no JSON "
                                           "object."));
    if (reader.failed()) {
        result.error = reader.error();
        return result;
    }
    const QJsonObject root = document.object();
    // Later reads still run after a failure and only produce defaults. readExtent and
    // checkShiftsFinite are skipped then, because they depend on height, the field and the zero
    // offset read before them.
    readHeader(reader, root);
    Calibration& calibration = result.calibration;
    calibration.width =
        reader.wholeNumber(root, {}, QStringLiteral("width"), 1, MaxCalibrationSide);
    calibration.height =
        reader.wholeNumber(root, {}, QStringLiteral("height"), 1, MaxCalibrationSide);
    const QJsonObject line = reader.object(root, {}, QStringLiteral("referenceLine"));
    calibration.line.slope =
        reader.number(line, QStringLiteral("referenceLine"), QStringLiteral("slope"));
    calibration.line.intercept =
        reader.number(line, QStringLiteral("referenceLine"), QStringLiteral("intercept"));
    calibration.deviation = readDeviation(reader, root, calibration);
    readZero(reader, root, calibration);
    if (!reader.failed())
        readExtent(reader, root, calibration);
    calibration.origin = readOrigin(reader, root);
    if (!reader.failed())
        checkShiftsFinite(reader, calibration);
    // A default calibration replaces the partly read one, so callers never see half-read values
    // beside an error.
    if (reader.failed())
        result = CalibrationRead{Calibration{}, reader.error()};
    return result;
}

CalibrationRead readCalibrationFile(const QString& fileName) {
    const SmallTextFile file =
        readSmallTextFile(fileName, MaxFileBytes, QStringLiteral("a calibration"));
    if (!file.ok())
        return CalibrationRead{Calibration{}, file.error};
    return parseCalibration(file.bytes, QDir::toNativeSeparators(fileName));
}

QString writeCalibrationFile(const QString& fileName, const Calibration& calibration) {
    // What this program writes it must read back: a calibration the reader
    // would refuse is not written at all.
    const QByteArray json = calibrationJson(calibration);
    // The text is parsed under the name of the file it would be written to, so a refusal reads as
    // it would on loading that file.
    if (const CalibrationRead check = parseCalibration(json, QDir::toNativeSeparators(fileName));
        !check.ok())
        return QStringLiteral("The calibration was not written: %1").arg(check.error);
    return writeFileAtomically(fileName, json);
}

} // namespace rowshift
