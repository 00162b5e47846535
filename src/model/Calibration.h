#pragma once

#include "fit/LegendreSurface.h"
#include "model/ControlPoints.h"

#include <QString>

#include <optional>
#include <vector>

namespace rowshift {

// The curvature of an instrument as a value of its own: which detector size
// it was made for, the straight reference line, the polynomial of the
// horizontal deviation from that line against height, and how the shifts
// are zeroed. Written to and read from its JSON document by CalibrationFile;
// docs/calibration.md describes every field.
//
// Heights: y = height - 1 - pixel row, so y = 0 is the bottom row and y
// grows upwards, as the window's logical y after a LOAD. Shifts are indexed
// by y, as the shift table is.
//
// Most calibrations move every row as a whole (one shift per row). Where
// the lines of a frame bend differently across it, the shift depends on the
// column too: a field calibration holds a polynomial s(x, y) in the
// straightened column x and the height y, and the sample that lands on
// column x of row y is found at column x + s(x, y) of the frame as recorded.

// How the polynomial's terms are formed.
enum class PolynomialBasis {
    // c0 + c1 y + c2 y^2 + ..., y the height itself: the window's form.
    Monomial,
    // c0 P0(t) + c1 P1(t) + ..., Legendre polynomials of
    // t = (2 y - (low + high)) / (high - low), which maps the domain onto
    // [-1, 1]: well conditioned for any order and any frame height.
    Legendre,
};

// How the sum is carried: Single rounds the running sum to single precision
// after each term, as the window's shift table does (so that a calibration
// from points reproduces the window's table exactly); Double keeps double
// precision throughout.
enum class PolynomialArithmetic { Single, Double };

struct DeviationPolynomial {
    PolynomialBasis basis = PolynomialBasis::Monomial;
    PolynomialArithmetic arithmetic = PolynomialArithmetic::Double;
    std::vector<double> coefficients; // order + 1 of them, lowest power first
    double domainLow = 0;             // Legendre only: the heights mapped to -1 ...
    double domainHigh = 1;            // ... and +1

    int order() const { return int(coefficients.size()) - 1; }
    // The deviation at height y.
    double at(double y) const;
};

// The reference line x = slope * y + intercept: the straight line the
// feature is moved onto (up to the zero offset).
struct CalibrationLine {
    double slope = 0;
    double intercept = 0;
};

// How the zero of the shifts was chosen, and the offset that rule gave:
// shift(y) = deviation(y) - offset.
enum class ZeroRule {
    // The smallest rounded deviation over the rows (the window's rule: its
    // running minimum starts at 1000, so it never exceeds 1000).
    MinimumRounded,
    // The smallest deviation over the rows: the shifts' minimum is 0.
    Minimum,
    // None chosen: the offset is as given (0 for the field calibrations find
    // makes, whose shifts are zero on a measured row of their own).
    None,
};

// One measured position of the feature, for a calibration found from data.
struct TracePoint {
    double y = 0;
    double x = 0;
    bool used = true; // false: rejected by the robust fit
};

// One of the lines a field calibration was fitted to: the column it is
// straightened onto, whether the fit used it (false: its trace disagreed
// with the other lines' beyond its noise), and its measured trace.
struct TracedLine {
    double column = 0;
    bool used = true;
    std::vector<TracePoint> trace;
};

// Where a calibration came from: the ten control points it was fitted from,
// the measured trace, or the traces of several lines; the program version
// and the time (ISO 8601, UTC).
struct CalibrationOrigin {
    enum class Kind { Points, Trace, Lines } kind = Kind::Points;
    PointCoordinates Px{};
    PointCoordinates Py{};
    std::vector<TracePoint> trace;
    std::vector<TracedLine> lines;
    QString image; // the frame a trace was measured in, when known
    QString program;
    QString created;
};

// Heights from..to, both included (from <= to).
struct HeightRange {
    int from = 0;
    int to = 0;

    friend bool operator==(const HeightRange&, const HeightRange&) = default;
};

// Columns from..to, real numbers (from <= to).
struct ColumnSpan {
    double from = 0;
    double to = 0;

    friend bool operator==(const ColumnSpan&, const ColumnSpan&) = default;
};

// What the shift is beyond the heights (and, for a field, the columns) a
// calibration was measured on.
enum class Extrapolation {
    // The polynomial at every height: what a calibration fitted to the
    // window's control points does, so its table stays the window's.
    Polynomial,
    // The shift at the nearest measured height: a polynomial fitted to a
    // lit part of the frame has no say on the unlit rows, and its value
    // there can run off far beyond the frame.
    Hold,
};

struct Calibration {
    int width = 512;
    int height = 512;
    CalibrationLine line;
    DeviationPolynomial deviation;
    ZeroRule zeroRule = ZeroRule::Minimum;
    double zeroOffset = 0;
    CalibrationOrigin origin;
    // The heights the deviation was measured on, when known.
    std::optional<HeightRange> measuredRows;
    // Hold needs measuredRows; without them the polynomial is used.
    Extrapolation extrapolation = Extrapolation::Polynomial;
    // Made on the transposed frame (a line running left to right): width and
    // height are the transposed frame's, and the correction moves columns.
    bool transposed = false;
    // Set for a calibration whose shift varies along the rows: the
    // deviation as a polynomial in the straightened column and the height,
    // in place of `deviation` (which is then unused).
    std::optional<LegendreSurface> field;
    // The straightened columns a field was measured on (the outermost lines
    // used); with Hold the shift beyond them is that of the nearest one.
    std::optional<ColumnSpan> measuredColumns;

    bool variesAlongRows() const { return field.has_value(); }

    // The deviation at height y, held at the ends of the measured rows when
    // the extrapolation says so. Row calibrations only: NaN for a field.
    double deviationAt(double y) const;
    // The real-valued leftward shift of height y: deviationAt(y) - offset.
    // Row calibrations only: NaN for a field, whose shift needs a column.
    double shiftAt(double y) const { return deviationAt(y) - zeroOffset; }
    // The shift at straightened column x and height y, for any calibration:
    // the sample that lands on (x, y) comes from column x + shiftAt(x, y)
    // of the frame as recorded (pixel centres at whole columns). Held at the
    // measured rows and columns when the extrapolation says so.
    double shiftAt(double x, double y) const;
    // Where the sample at column x of row y of the recorded frame lands:
    // the column u with u + shiftAt(u, y) = x (for a row calibration,
    // x - shiftAt(y)). NaN when x or y is not a number.
    double straightenedColumn(double x, double y) const;
    // The smallest deviationAt(y) over y = 0 .. rows - 1 (0 for none).
    double lowestDeviation(int rows) const;
    // shiftAt(y) for y = 0 .. rows - 1, indexed by y.
    std::vector<double> shifts(int rows) const;
    // The same, indexed by pixel row (row 0 at the top): what a frame of
    // `rows` rows needs, row r taking shiftAt(rows - 1 - r).
    std::vector<double> shiftsByPixelRow(int rows) const;
};

// The offset that `rule` gives for the deviation over the rows y = 0 ..
// rows - 1 (0 for None).
double zeroOffsetFor(const DeviationPolynomial& deviation, ZeroRule rule, int rows);

// The calibration that CALCULATE(LSM) and "rowshift-cli fit" make of the ten
// control points with an order, for frames `height` rows high (512 in the
// window): the window's single-precision line and coefficients, its
// arithmetic and its zero, so that floor(shiftAt(y) + 0.5) is the window's
// table for height 512. Nothing when the window would refuse the points or
// the order (the caller has its message from calculateFit); a singular fit
// gives nothing either, as there are no coefficients of these points.
std::optional<Calibration> calibrationFromPoints(const PointCoordinates& Px,
                                                 const PointCoordinates& Py, int order,
                                                 int height = 512, int width = 512);

// The program name and version, and now, for CalibrationOrigin.
QString programVersionText();
QString creationTimeText();

} // namespace rowshift
