#pragma once

#include "find/CurvatureFinder.h"
#include "stats/SampleRange.h"

#include <QString>

#include <optional>
#include <vector>

namespace rowshift {

// The curvature of a line fitted to weighted points at once: no bands of
// rows, every point (a photon, or a lit pixel of a sparse frame weighted by
// its counts) one measurement of where the line lies at its own height. The
// line is first found by a global search over straight tilts (the tilt and
// column that gather the most weight into one column), then a polynomial
// x(y) is fitted to the points near it, weighted and robust (Tukey's
// biweight on the residuals, so that the background's points and the line's
// far wings count little), in a window that closes in on the line round by
// round.
//
// The order is chosen by five-fold cross-validation over the points: each
// order is fitted to four fifths and scored by the biweight loss of the
// fifth left out. A higher order must predict points it has not seen
// better, not merely follow those it has.

// A few thousand photons rarely support more.
constexpr int MaxPointFitOrder = 4;

// Which order the cross-validation scores choose.
enum class OrderRule {
    // The lowest whose score lies within one standard error of the best: a
    // smooth curve unless the points clearly ask for more.
    WithinOneStandardError,
    // The best score: where missing the curve's bend costs more than
    // following a little noise (a frame's shifts, whose error widens the
    // straightened line directly).
    LowestLoss,
};

// Points in the calibration's coordinates: x the column (pixel centres at
// whole numbers), y the height (0 at the bottom row); w > 0 their weights.
struct WeightedPoints {
    std::vector<double> x, y, w;
    std::size_t size() const { return x.size(); }
    void add(double px, double py, double pw) {
        x.push_back(px);
        y.push_back(py);
        w.push_back(pw);
    }
};

struct PointFitOptions {
    SampleRange columns;      // where the line is searched
    SampleRange rows;         // the heights fitted
    std::optional<int> order; // 0..MaxPointFitOrder; by cross-validation when absent
    OrderRule orderRule = OrderRule::WithinOneStandardError;
    int width = 1; // of the detector or frame
    int height = 1;
    QString noun = QStringLiteral("photons"); // what a point is, for the messages
};

// The curvature as find reports it: the calibration (Legendre basis over
// the heights fitted, a vertical reference line through the curve's
// leftmost point, zero rule Minimum), the trace as the points' mean position
// in 16 bands of height, the orders compared (rms: the points' robust
// scatter about the fit; aicc: the cross-validation score), and the FWHM of
// the points' column histogram before and after the correction. Points
// outside the columns and rows are left out. Refuses too few points, or a
// line that does not stand out. The options must lie inside the frame.
FindResult fitCurveToPoints(const WeightedPoints& points, const PointFitOptions& options);

} // namespace rowshift
