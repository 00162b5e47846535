/*
 * Exposes the Calibration type to Python, with fit_points beside it: building from parts, loading,
 * saving, JSON text, read-only attributes, pickling and copying. Each way in keeps the calibration
 * file's rules. Parts are written to the JSON document and parsed back; load and from_json use the
 * same reader; pickles carry the document together with every number, so exact values and zero
 * signs survive. Failures become Python exceptions through raiseValueError, raiseOSError or a
 * FileNotFoundError that is set directly. bindCalibration creates the class and then adds
 * construction, attributes, origin and uses in that order.
 */
#include "Bindings.h"
#include "Errors.h"

#include "fit/CurveFit.h"
#include "fit/FitDiagnostics.h"
#include "model/Calibration.h"
#include "model/CalibrationFile.h"
#include "model/ControlPoints.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>

namespace py = pybind11;

namespace rowshift {

namespace {

// Any basis other than Legendre reads as "monomial".
const char* basisName(PolynomialBasis basis) {
    return basis == PolynomialBasis::Legendre ? "legendre" : "monomial";
}

// Any arithmetic other than Single reads as "double".
const char* arithmeticName(PolynomialArithmetic arithmetic) {
    return arithmetic == PolynomialArithmetic::Single ? "single" : "double";
}

// Any rule other than MinimumRounded reads as "minimum"; these three names are the ones basisOf,
// arithmeticOf and zeroRuleOf below accept.
const char* zeroRuleName(ZeroRule rule) {
    return rule == ZeroRule::MinimumRounded ? "minimum-rounded" : "minimum";
}

// Attributes are read-only views of the calibration; an array handed out
// must not look as if writing to it changed anything.
template <class T> py::array_t<T> readOnly(py::array_t<T> array) {
    // NumPy then refuses an assignment into the array with an error, instead of letting the write
    // go into a copy that the calibration never sees.
    array.attr("setflags")(py::arg("write") = false);
    return array;
}

py::array_t<double> doubles(const std::vector<double>& values) {
    // With no base object given, pybind11 gives the new float64 array its own copy of the values,
    // so it does not refer back to the vector.
    return py::array_t<double>(py::ssize_t(values.size()), values.data());
}

// The largest frame side a calibration file holds.
constexpr int MaxSide = 1 << 20;

void checkSide(int value, const char* what, const char* unit) {
    // Zero, a negative side and 1048577 are all refused; for example height 0 raises "height must
    // be from 1 to 1048576 rows, not 0".
    if (value < 1 || value > MaxSide)
        raiseValueError(QStringLiteral("%1 must be from 1 to %2 %3, not %4")
                            .arg(QLatin1String(what))
                            .arg(MaxSide)
                            .arg(QLatin1String(unit))
                            .arg(value));
}

QString fileNameOf(const std::filesystem::path& path) {
    // The path's native bytes are decoded with Qt's file-name encoding, so a name Python passed as
    // bytes or str reaches QFile as the same file.
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// The reader's message names the file and the field; what it was raised as
// says whether the file could not be read (OSError, FileNotFoundError) or
// said something wrong (ValueError).
Calibration loadCalibration(const std::filesystem::path& path) {
    const QString fileName = fileNameOf(path);
    // Any read that succeeds returns at once; the checks below run only on failure, to choose the
    // exception type for the reader's message.
    CalibrationRead read = readCalibrationFile(fileName);
    if (read.ok())
        return std::move(read.calibration);
    // A file that does not exist raises FileNotFoundError: the error is set on the Python side
    // first, and error_already_set carries it through pybind11 unchanged.
    if (!QFileInfo::exists(fileName)) {
        PyErr_SetString(PyExc_FileNotFoundError, utf8(read.error).c_str());
        throw py::error_already_set();
    }
    // A directory can open on some systems, hence the separate isDir test; the file opened for the
    // test closes when the if statement ends.
    if (QFile file(fileName); !file.open(QIODevice::ReadOnly) || QFileInfo(fileName).isDir())
        raiseOSError(read.error);
    // At this point the file exists and opens, so the reader's failure was about its content.
    raiseValueError(read.error);
}

void saveCalibration(const Calibration& calibration, const std::filesystem::path& path) {
    // writeCalibrationFile returns an empty string on success and otherwise the message, which is
    // raised as OSError.
    if (const QString problem = writeCalibrationFile(fileNameOf(path), calibration);
        !problem.isEmpty())
        raiseOSError(problem);
}

Calibration calibrationFromJson(const std::string& text) {
    // "<json text>" is the source name the reader's messages give for text that has no file.
    CalibrationRead read =
        parseCalibration(QByteArray::fromStdString(text), QStringLiteral("<json text>"));
    if (!read.ok())
        raiseValueError(read.error);
    return std::move(read.calibration);
}

py::object pointsOf(const Calibration& calibration) {
    // Only a calibration from points has coordinates to show; one from a trace gives None.
    if (calibration.origin.kind != CalibrationOrigin::Kind::Points)
        return py::none();
    // Row i holds (Px[i], Py[i]) in the order A, B, 1..8, each float widened to double.
    py::array_t<double> points({py::ssize_t(ControlPointCount), py::ssize_t(2)});
    auto view = points.mutable_unchecked<2>();
    for (int i = 0; i < ControlPointCount; ++i) {
        view(i, 0) = calibration.origin.Px[std::size_t(i)];
        view(i, 1) = calibration.origin.Py[std::size_t(i)];
    }
    return readOnly(points);
}

py::object traceOf(const Calibration& calibration) {
    // Only a calibration from a trace gives the dict; one from points gives None.
    if (calibration.origin.kind != CalibrationOrigin::Kind::Trace)
        return py::none();
    const auto& trace = calibration.origin.trace;
    // The three arrays are parallel: entry i of y, x and used describes the same measured
    // position.
    const auto n = py::ssize_t(trace.size());
    py::array_t<double> y(n), x(n);
    py::array_t<bool> used(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        y.mutable_at(i) = trace[std::size_t(i)].y;
        x.mutable_at(i) = trace[std::size_t(i)].x;
        used.mutable_at(i) = trace[std::size_t(i)].used;
    }
    py::dict result;
    result["y"] = readOnly(y);
    result["x"] = readOnly(x);
    result["used"] = readOnly(used);
    return result;
}

// Any origin other than Points prints as "a trace".
std::string describe(const Calibration& calibration) {
    return utf8(QStringLiteral("<rowshift.Calibration %1 x %2, order %3 %4, from %5>")
                    .arg(calibration.width)
                    .arg(calibration.height)
                    .arg(calibration.deviation.order())
                    .arg(QLatin1String(basisName(calibration.deviation.basis)))
                    .arg(calibration.origin.kind == CalibrationOrigin::Kind::Points
                             ? QStringLiteral("points")
                             : QStringLiteral("a trace")));
}

using PointsArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Raises ValueError before fitting when the shape, the order, a side or a coordinate is outside
// its range, so calculateFit only sees a complete ten-point request.
Calibration fitPoints(const PointsArray& points, int order, int height, int width) {
    // The shape is checked exactly: 10 rows of 2 columns, with no broadcasting.
    if (points.ndim() != 2 || points.shape(0) != ControlPointCount || points.shape(1) != 2)
        raiseValueError(QStringLiteral("points must be a 10 x 2 array of (x, y) in the order A, B, "
                                       "1, ..., 8"));
    // The highest order the fit points allow; the fit_points documentation gives 0 to 6.
    const int maxOrder = maxFitOrder(FitPointCount);
    if (order < 0 || order > maxOrder)
        raiseValueError(QStringLiteral("order must be a whole number from 0 to %1, not %2")
                            .arg(maxOrder)
                            .arg(order));
    checkSide(height, "height", "rows");
    checkSide(width, "width", "columns");

    FitRequest request;
    request.Order = std::int16_t(order);
    const auto view = points.unchecked<2>();
    for (int i = 0; i < ControlPointCount; ++i) {
        // Narrowing to float turns a double beyond single precision into infinity, so 1e39 fails
        // the isfinite test just as nan does.
        const float x = float(view(i, 0)), y = float(view(i, 1));
        if (!std::isfinite(x) || !std::isfinite(y))
            raiseValueError(
                QStringLiteral("points: point %1 is (%2, %3); coordinates must be finite "
                               "numbers within single precision")
                    .arg(controlPointLabel(i).trimmed())
                    .arg(view(i, 0))
                    .arg(view(i, 1)));
        request.Px[std::size_t(i)] = x;
        request.Py[std::size_t(i)] = y;
    }
    const FitResult fit = calculateFit(request);
    // The 16-bit limit of the window's table does not bind a calibration.
    if (fit.singular || (fit.warning && fit.warning->problem != FitProblem::ShiftOutOfRange))
        raiseValueError(fitRefusal(fit, order));
    // An empty result is also refused, with the same message fitRefusal gives for this fit and
    // order.
    auto calibration = calibrationFromPoints(request.Px, request.Py, order, height, width);
    if (!calibration)
        raiseValueError(fitRefusal(fit, order));
    return std::move(*calibration);
}

// Every number a calibration holds, in one fixed order. The JSON document
// keeps each of them exactly but for a zero's sign, which a pickle must keep
// too: these travel beside it. A number Calibration gains must be listed
// here, or a pickle would carry it only as the document writes it.
template <class C, class F> void forEachNumber(C& c, F&& visit) {
    // Const or not, C gives one fixed order, so one list drives reading in numbersOf and writing
    // in calibrationWithNumbers; the two must see the same count in the same order.
    visit(c.line.slope);
    visit(c.line.intercept);
    for (auto& coefficient : c.deviation.coefficients)
        visit(coefficient);
    visit(c.deviation.domainLow);
    visit(c.deviation.domainHigh);
    visit(c.zeroOffset);
    for (auto& x : c.origin.Px)
        visit(x);
    for (auto& y : c.origin.Py)
        visit(y);
    // Each trace position contributes y then x; its used flag is not a number and travels only in
    // the document.
    for (auto& point : c.origin.trace) {
        visit(point.y);
        visit(point.x);
    }
}

std::vector<double> numbersOf(const Calibration& calibration) {
    std::vector<double> numbers;
    // Taking each value by copy widens float fields such as Px to double, which is exact, so
    // nothing is lost before pickling.
    forEachNumber(calibration, [&](auto value) { numbers.push_back(double(value)); });
    return numbers;
}

// The calibration a document holds, its numbers then set to `numbers` bit for
// bit; `numbers` must be those the document holds, up to a zero's sign.
Calibration calibrationWithNumbers(const std::string& json, const std::vector<double>& numbers,
                                   const QString& source) {
    // The document is read as strictly as a file; its own errors raise ValueError with `source` in
    // the message.
    CalibrationRead read = parseCalibration(QByteArray::fromStdString(json), source);
    if (!read.ok())
        raiseValueError(read.error);
    // The vector comparison uses ==, where 0.0 equals -0.0, so a document that lost a zero's sign
    // still matches; a different count or any other difference raises.
    if (numbersOf(read.calibration) != numbers)
        raiseValueError(QStringLiteral("%1: the numbers do not match the document").arg(source));
    std::size_t next = 0;
    // The loop then writes the given numbers over the parsed ones, bringing back each zero's sign;
    // `next` walks the same order that numbersOf used.
    forEachNumber(read.calibration, [&](auto& value) {
        // Each value is cast back to its field's own type; a float field gets back the float it
        // was widened from.
        value = static_cast<std::remove_reference_t<decltype(value)>>(numbers[next++]);
    });
    return std::move(read.calibration);
}

// The state is a tuple (document, list of float): the document carries every field, and the list
// carries the exact numbers beside it.
py::tuple pickledState(const Calibration& calibration) {
    const std::vector<double> numbers = numbersOf(calibration);
    py::list exact;
    for (double number : numbers)
        exact.append(number);
    return py::make_tuple(calibrationJson(calibration).toStdString(), exact);
}

Calibration fromPickledState(const py::tuple& state) {
    // Any tuple that does not have exactly two entries is refused before any cast is tried.
    if (state.size() != 2)
        raiseValueError(QStringLiteral("a pickled Calibration holds its document and its numbers"));
    return calibrationWithNumbers(state[0].cast<std::string>(),
                                  state[1].cast<std::vector<double>>(),
                                  QStringLiteral("pickled Calibration"));
}

// Only the exact lower-case names are accepted; any other name raises ValueError and quotes it, as
// the three parsers below also do.
PolynomialBasis basisOf(const std::string& name) {
    if (name == "monomial")
        return PolynomialBasis::Monomial;
    if (name == "legendre")
        return PolynomialBasis::Legendre;
    raiseValueError(QStringLiteral("basis must be \"monomial\" or \"legendre\", not \"%1\"")
                        .arg(QString::fromStdString(name)));
}

PolynomialArithmetic arithmeticOf(const std::string& name) {
    if (name == "double")
        return PolynomialArithmetic::Double;
    if (name == "single")
        return PolynomialArithmetic::Single;
    raiseValueError(QStringLiteral("arithmetic must be \"double\" or \"single\", not \"%1\"")
                        .arg(QString::fromStdString(name)));
}

ZeroRule zeroRuleOf(const std::string& name) {
    if (name == "minimum")
        return ZeroRule::Minimum;
    if (name == "minimum-rounded")
        return ZeroRule::MinimumRounded;
    raiseValueError(
        QStringLiteral("zero_rule must be \"minimum\" or \"minimum-rounded\", not \"%1\"")
            .arg(QString::fromStdString(name)));
}

Extrapolation extrapolationOf(const std::string& name) {
    if (name == "polynomial")
        return Extrapolation::Polynomial;
    if (name == "hold")
        return Extrapolation::Hold;
    raiseValueError(QStringLiteral("extrapolation must be \"polynomial\" or \"hold\", not \"%1\"")
                        .arg(QString::fromStdString(name)));
}

// nan and both infinities raise ValueError under `name`; any finite value is returned unchanged.
double finite(double value, const QString& name) {
    if (!std::isfinite(value))
        raiseValueError(QStringLiteral("%1 must be a finite number, not %2").arg(name).arg(value));
    return value;
}

void setOrigin(CalibrationOrigin& origin, const std::optional<PointsArray>& points,
               const std::optional<py::dict>& trace) {
    // Giving both is refused before either is read.
    if (points && trace)
        raiseValueError(
            QStringLiteral("a calibration comes from points or from a trace, not both"));
    if (points) {
        // The same 10 x 2 rule as fitPoints; the coordinates are narrowed to float as they are
        // stored.
        if (points->ndim() != 2 || points->shape(0) != ControlPointCount || points->shape(1) != 2)
            raiseValueError(QStringLiteral("points must be a 10 x 2 array of (x, y) in the order "
                                           "A, B, 1, ..., 8"));
        origin.kind = CalibrationOrigin::Kind::Points;
        const auto view = points->unchecked<2>();
        for (int i = 0; i < ControlPointCount; ++i) {
            origin.Px[std::size_t(i)] = float(view(i, 0));
            origin.Py[std::size_t(i)] = float(view(i, 1));
        }
        return;
    }
    // Without points, the curvature was measured (or is made up): a trace,
    // possibly of no positions.
    origin.kind = CalibrationOrigin::Kind::Trace;
    if (!trace)
        return;
    const auto y = (*trace)["y"].cast<std::vector<double>>();
    const auto x = (*trace)["x"].cast<std::vector<double>>();
    // Without a "used" key, every position counts as used.
    const auto used = trace->contains("used") ? (*trace)["used"].cast<std::vector<bool>>()
                                              : std::vector<bool>(y.size(), true);
    // y, x and used must all have the same length; a mismatch raises before any position is
    // stored.
    if (x.size() != y.size() || used.size() != y.size())
        raiseValueError(QStringLiteral("trace: \"y\", \"x\" and \"used\" must be as long as "
                                       "each other"));
    for (std::size_t i = 0; i < y.size(); ++i)
        origin.trace.push_back({y[i], x[i], bool(used[i])});
}

// A calibration from its parts, held to the rules of the file reader: what
// cannot be saved and loaded cannot be made either. A field Calibration gains
// gets a keyword here; the round trip through the document at the end checks
// it as the reader checks a file.
Calibration calibrationFromParts(const std::vector<double>& coefficients, int height, int width,
                                 std::optional<int> order, const std::string& basis,
                                 const std::optional<std::pair<double, double>>& domain,
                                 const std::string& arithmetic, const std::string& zeroRule,
                                 std::optional<double> zeroOffset,
                                 const std::pair<double, double>& referenceLine,
                                 const std::optional<PointsArray>& points,
                                 const std::optional<py::dict>& trace, const std::string& image,
                                 const std::optional<std::pair<int, int>>& measuredRows,
                                 const std::string& extrapolation, bool transposed) {
    // Refuses anything the file reader would refuse: every check raises ValueError naming the
    // field, and the round trip at the end applies the reader's own checks.
    if (coefficients.empty())
        raiseValueError(QStringLiteral("coefficients: a polynomial needs at least one"));
    // `order` is only a cross-check; for example order 4 with 3 coefficients raises "order 4 needs
    // 5 coefficients, not 3".
    if (order && *order != int(coefficients.size()) - 1)
        raiseValueError(QStringLiteral("order %1 needs %2 coefficients, not %3")
                            .arg(*order)
                            .arg(*order + 1)
                            .arg(coefficients.size()));
    checkSide(height, "height", "rows");
    checkSide(width, "width", "columns");
    Calibration calibration;
    calibration.height = height;
    calibration.width = width;
    calibration.deviation.basis = basisOf(basis);
    calibration.deviation.arithmetic = arithmeticOf(arithmetic);
    for (std::size_t i = 0; i < coefficients.size(); ++i)
        calibration.deviation.coefficients.push_back(
            finite(coefficients[i], QStringLiteral("coefficients[%1]").arg(i)));
    // An explicit domain is used for any basis; without one, only Legendre gets the default (0,
    // height - 1), which is (0, 511) for height 512.
    if (domain) {
        calibration.deviation.domainLow = finite(domain->first, QStringLiteral("domain[0]"));
        calibration.deviation.domainHigh = finite(domain->second, QStringLiteral("domain[1]"));
    } else if (calibration.deviation.basis == PolynomialBasis::Legendre) {
        calibration.deviation.domainLow = 0;
        calibration.deviation.domainHigh = height - 1;
    }
    calibration.line = {finite(referenceLine.first, QStringLiteral("reference_line[0]")),
                        finite(referenceLine.second, QStringLiteral("reference_line[1]"))};
    if (measuredRows) {
        // from equal to to is allowed; only a reversed pair is refused.
        if (measuredRows->first > measuredRows->second)
            raiseValueError(QStringLiteral("measured_rows (%1, %2) are in the wrong order")
                                .arg(measuredRows->first)
                                .arg(measuredRows->second));
        calibration.measuredRows = HeightRange{measuredRows->first, measuredRows->second};
    }
    calibration.extrapolation = extrapolationOf(extrapolation);
    // "hold" keeps the shift of the nearest measured row, so it cannot be used without
    // measured_rows.
    if (calibration.extrapolation == Extrapolation::Hold && !calibration.measuredRows)
        raiseValueError(QStringLiteral("extrapolation \"hold\" needs measured_rows"));
    calibration.transposed = transposed;
    calibration.zeroRule = zeroRuleOf(zeroRule);
    // Held beyond the measured rows, the lowest deviation is the held one.
    const bool held = calibration.extrapolation == Extrapolation::Hold &&
                      calibration.zeroRule == ZeroRule::Minimum;
    // An explicit zero_offset wins. Otherwise, a held deviation under "minimum" takes the lowest
    // held deviation, and every other case takes the rule's offset over the rows.
    calibration.zeroOffset =
        zeroOffset ? finite(*zeroOffset, QStringLiteral("zero_offset"))
        : held     ? calibration.lowestDeviation(height)
                   : zeroOffsetFor(calibration.deviation, calibration.zeroRule, height);
    setOrigin(calibration.origin, points, trace);
    // Program and creation time are stamped here, not taken from the caller, so a calibration
    // built from parts records what built it.
    calibration.origin.image = QString::fromStdString(image);
    calibration.origin.program = programVersionText();
    calibration.origin.created = creationTimeText();
    // Writing the document and parsing it back makes the reader's checks apply; the exact numbers
    // are then put back, so nothing is rounded by the text.
    return calibrationWithNumbers(calibrationJson(calibration).toStdString(),
                                  numbersOf(calibration), QStringLiteral("Calibration"));
}

using CalibrationClass = py::class_<Calibration>;

// How a calibration is made from its parts, pickled and copied.
void defineConstruction(CalibrationClass& calibration) {
    // The constructor is calibrationFromParts, with only coefficients positional. Pickling uses
    // the document-plus-numbers state, and __copy__ and __deepcopy__ both return a plain copy;
    // deepcopy ignores its memo, since a Calibration holds no Python objects.
    calibration
        .def(
            py::init(&calibrationFromParts), py::arg("coefficients"), py::kw_only(),
            py::arg("height"), py::arg("width"), py::arg("order") = py::none(),
            py::arg("basis") = "monomial", py::arg("domain") = py::none(),
            py::arg("arithmetic") = "double", py::arg("zero_rule") = "minimum",
            py::arg("zero_offset") = py::none(), py::arg("reference_line") = std::pair{0.0, 0.0},
            py::arg("points") = py::none(), py::arg("trace") = py::none(), py::arg("image") = "",
            py::arg("measured_rows") = py::none(), py::arg("extrapolation") = "polynomial",
            py::arg("transposed") = false,
            R"doc(Calibration(coefficients, *, height, width, order=None, basis="monomial", domain=None, arithmetic="double", zero_rule="minimum", zero_offset=None, reference_line=(0, 0), points=None, trace=None, image="", measured_rows=None, extrapolation="polynomial", transposed=False)

A calibration from its parts, each as the attribute of that name reads it:
the deviation polynomial's coefficients (lowest term first; `order`, when
given, must be len(coefficients) - 1), the frame size it is for, the
basis, the Legendre `domain` (by default (0, height - 1)), the arithmetic,
the zero rule and its offset (by default the offset the rule gives over the
rows), the straight reference line (slope, intercept), and where it came
from: ten control `points` (10 x 2), or a `trace` dict of "y", "x" and
optionally "used", or neither (a trace of no positions); the heights
(from, to) the deviation was measured on, what the shift is beyond them
("polynomial", or "hold" the nearest measured row's, which needs
measured_rows and then zeroes on the held deviations), and whether it was
made on the transposed frame.

It is held to the calibration file's rules: anything Calibration.load()
would refuse raises ValueError naming the field.
)doc")
        .def(py::pickle(&pickledState, &fromPickledState))
        .def("__copy__", [](const Calibration& c) { return Calibration(c); })
        .def(
            "__deepcopy__", [](const Calibration& c, const py::dict&) { return Calibration(c); },
            py::arg("memo"));
}

// The polynomial and what it is for, each part a read-only attribute.
void defineAttributes(CalibrationClass& calibration) {
    // Each attribute is read-only and computed on access from the C++ calibration.
    calibration
        .def_property_readonly(
            "width", [](const Calibration& c) { return c.width; },
            "Frame width in columns the calibration was made for.")
        .def_property_readonly(
            "height", [](const Calibration& c) { return c.height; },
            "Frame height in rows the calibration was made for; frames given to apply() and "
            "spectrum() must have this many rows.")
        .def_property_readonly(
            "order", [](const Calibration& c) { return c.deviation.order(); },
            "Order of the deviation polynomial.")
        .def_property_readonly(
            "basis", [](const Calibration& c) { return basisName(c.deviation.basis); },
            "\"monomial\" (c0 + c1 y + c2 y^2 + ...) or \"legendre\" (Legendre polynomials of y "
            "mapped from `domain` onto [-1, 1]).")
        .def_property_readonly(
            "arithmetic",
            [](const Calibration& c) { return arithmeticName(c.deviation.arithmetic); },
            "\"single\": the sum is rounded to single precision after each term, as the window's "
            "table is; \"double\": double precision throughout.")
        .def_property_readonly(
            "coefficients",
            [](const Calibration& c) { return readOnly(doubles(c.deviation.coefficients)); },
            "The polynomial's coefficients, lowest term first (order + 1 of them).")
        .def_property_readonly(
            "domain",
            [](const Calibration& c) -> py::object {
                // Any basis other than Legendre has no domain to show, so it gives None.
                if (c.deviation.basis != PolynomialBasis::Legendre)
                    return py::none();
                return py::make_tuple(c.deviation.domainLow, c.deviation.domainHigh);
            },
            "For the Legendre basis, the heights (low, high) mapped onto -1 and +1; None for "
            "monomials.")
        .def_property_readonly(
            "reference_line",
            [](const Calibration& c) { return py::make_tuple(c.line.slope, c.line.intercept); },
            "The straight reference line x = slope * y + intercept, as (slope, intercept).")
        .def_property_readonly(
            "zero_rule", [](const Calibration& c) { return zeroRuleName(c.zeroRule); },
            "How the zero of the shifts was chosen: \"minimum\" (the smallest deviation over the "
            "rows) or \"minimum-rounded\" (the smallest rounded deviation, the window's rule).")
        .def_property_readonly(
            "zero_offset", [](const Calibration& c) { return c.zeroOffset; },
            "The offset that rule gave: shift(y) = deviation(y) - zero_offset.")
        .def_property_readonly(
            "measured_rows",
            [](const Calibration& c) -> py::object {
                // None when the calibration does not record measured rows.
                if (!c.measuredRows)
                    return py::none();
                return py::make_tuple(c.measuredRows->from, c.measuredRows->to);
            },
            "The heights (from, to) the deviation was measured on; None when not recorded.")
        .def_property_readonly(
            "extrapolation",
            [](const Calibration& c) {
                // Any extrapolation other than Hold reads as "polynomial".
                return c.extrapolation == Extrapolation::Hold ? "hold" : "polynomial";
            },
            "Beyond measured_rows: \"hold\" (the shift of the nearest measured row) or "
            "\"polynomial\".")
        .def_property_readonly(
            "transposed", [](const Calibration& c) { return c.transposed; },
            "True when made on the transposed frame (a line running left to right): apply() and "
            "spectrum() then move columns, and frames must be `height` columns wide.");
}

// Where it came from and who made it.
void defineOrigin(CalibrationClass& calibration) {
    // Origin and provenance, each read-only.
    calibration
        .def_property_readonly(
            "origin",
            [](const Calibration& c) {
                // Any kind other than Points reads as "trace".
                return c.origin.kind == CalibrationOrigin::Kind::Points ? "points" : "trace";
            },
            "\"points\": fitted to ten control points; \"trace\": to positions measured in a "
            "frame.")
        .def_property_readonly("points", &pointsOf,
                               "The ten control points (x, y), A, B, 1..8, as a 10 x 2 array; "
                               "None for a calibration from a trace.")
        .def_property_readonly("trace", &traceOf,
                               "The measured positions as a dict of arrays \"y\", \"x\" and "
                               "\"used\" (False: rejected by the robust fit); None for a "
                               "calibration from points.")
        .def_property_readonly(
            "image", [](const Calibration& c) { return utf8(c.origin.image); },
            "The frame a trace was measured in, when known (else \"\").")
        .def_property_readonly(
            "program", [](const Calibration& c) { return utf8(c.origin.program); },
            "The program and version that made the calibration.")
        .def_property_readonly(
            "created", [](const Calibration& c) { return utf8(c.origin.created); },
            "When it was made (ISO 8601, UTC).");
}

// Its shifts, its file and its JSON document.
void defineUses(CalibrationClass& calibration) {
    // Shifts, the file and the JSON document.
    calibration
        .def(
            "shifts",
            [](const Calibration& c, std::optional<int> height) {
                // Without a height the calibration's own is used; any height given is held to the
                // same 1 to 1048576 range, so 0 raises ValueError.
                const int rows = height.value_or(c.height);
                checkSide(rows, "height", "rows");
                // The shifts come back as a new float64 array, indexed by y from the bottom row.
                return doubles(c.shifts(rows));
            },
            py::arg("height") = py::none(), R"doc(shifts(height=None) -> numpy.ndarray

The real-valued leftward shift of every height y = 0 .. height - 1, as a
float64 array indexed by y (y = 0 is the bottom row, frame[-1]); by default
for the calibration's own height. Pixel row r of a frame of that height moves
by shifts[height - 1 - r], so shifts[::-1] lines up with the frame's rows.
)doc")
        .def_static("load", &loadCalibration, py::arg("path"),
                    R"doc(Calibration.load(path) -> Calibration

Reads a calibration file (JSON, as `rowshift-cli fit --calibration`,
`rowshift-cli find -o` and the window's Save calibration write it). The
reader is strict: a document it does not understand is refused with
ValueError naming the file and the field; a file that cannot be read raises
OSError (FileNotFoundError when it does not exist).
)doc")
        .def("save", &saveCalibration, py::arg("path"), R"doc(save(path)

Writes the calibration file, as rowshift-cli writes it: to a temporary file
beside it, renamed over an existing one only once complete, so a failed
save (OSError, naming the file) leaves an existing file as it was.
)doc")
        .def_static("from_json", &calibrationFromJson, py::arg("text"),
                    R"doc(Calibration.from_json(text) -> Calibration

The calibration a JSON document (a str) holds, read as strictly as load().
)doc")
        .def(
            "to_json", [](const Calibration& c) { return calibrationJson(c).toStdString(); },
            R"doc(to_json() -> str

The calibration file's JSON document, as save() writes it.
)doc")
        .def("__repr__", &describe);
}

} // namespace

// Makes the class, adds its parts in the order help() lists them, then adds fit_points at module
// level.
void bindCalibration(py::module_& module) {
    CalibrationClass calibration(
        module, "Calibration",
        R"doc(The curvature of an instrument: for which frame size it was made, the
straight reference line, the polynomial of the horizontal deviation against
the height y, and how the shifts are zeroed.

Heights count from the bottom: y = height - 1 - pixel row, so y = 0 is the
last row of a numpy frame (frame[-1]) and y grows upwards. The shift of
height y is deviation(y) - zero_offset pixels to the left.

Make one with rowshift.fit_points() or rowshift.find(), read one that
rowshift-cli or the window wrote with Calibration.load(), or build one from
its parts. Every attribute is read-only. A calibration pickles, and so
travels to other processes (multiprocessing, Dask workers), with every
number kept bit for bit; copy.copy() and copy.deepcopy() copy it.
)doc");

    // The constructor comes first, so that help() shows it at the top, before the attributes and
    // methods.
    defineConstruction(calibration);
    defineAttributes(calibration);
    defineOrigin(calibration);
    defineUses(calibration);

    // The defaults, order 4 and a 512 x 512 frame, are those the window's CALCULATE(LSM) uses.
    module.def("fit_points", &fitPoints, py::arg("points"), py::arg("order") = 4,
               py::arg("height") = 512, py::arg("width") = 512,
               R"doc(fit_points(points, order=4, height=512, width=512) -> Calibration

Fits the calibration to ten control points exactly as the window's
CALCULATE(LSM) and `rowshift-cli fit` do: `points` is a 10 x 2 array of
(x, y) in the order A, B, 1, ..., 8, in the window's coordinates (x the pixel
column, y = height - 1 - pixel row). A and B give the straight reference
line, the points 1..8 the curved feature; `order` is the polynomial's order,
0 to 6. For height 512, floor(shift + 0.5) of every row is the window's
shift table.

Raises ValueError with the fit's own message when the points allow no fit
(A and B at one height, too few different heights for the order).
)doc");
}

} // namespace rowshift
