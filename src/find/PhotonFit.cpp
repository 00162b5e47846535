#include "find/PhotonFit.h"

#include "find/LegendreFit.h"
#include "fit/LegendrePolynomials.h"
#include "stats/ProfileStats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace rowshift {

namespace {

constexpr int TraceBands = 16;
constexpr int MinimumLinePhotons = 20;
// The line must stand this many Poisson sigmas above the photons around it
// in the best straightened column: the search tries many tilts and columns,
// and background alone reaches 4 or so somewhere.
constexpr double MinimumLineProminence = 6;
constexpr double BiweightTuning = 4.685;
// Positions closer than this are not told apart: keeps the scale of a
// noiseless synthetic line from collapsing to nothing.
constexpr double MinimumScale = 0.02;
constexpr int MaxRounds = 50;
// The tilt search samples at most this many photons: plenty to find a line.
constexpr std::size_t MaxSearchPhotons = 20000;
// The cross-validation fits each order five times: this many photons near
// the line tell the orders apart as well as any number.
constexpr std::size_t MaxValidationPhotons = 200000;

using Photons = WeightedPoints;

QString rangeText(SampleRange range) {
    return QStringLiteral("%1:%2").arg(range.from).arg(range.to);
}

Photons photonsWithin(const WeightedPoints& points, SampleRange columns, SampleRange rows) {
    Photons photons;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double x = points.x[i], y = points.y[i], w = points.w[i];
        if (x >= columns.from - 0.5 && x < columns.to + 0.5 && y >= rows.from - 0.5 &&
            y < rows.to + 0.5 && w > 0)
            photons.add(x, y, w);
    }
    return photons;
}

// The photons' weights in one-column bins over `columns`, each photon at
// x - move(y).
template <class Move>
std::vector<double> columnHistogram(const Photons& photons, SampleRange columns, Move&& move,
                                    std::size_t stride = 1) {
    std::vector<double> counts(std::size_t(columns.size()), 0.0);
    for (std::size_t i = 0; i < photons.size(); i += stride) {
        const double place = std::floor(photons.x[i] - move(photons.y[i]) + 0.5) - columns.from;
        if (place >= 0 && place < double(counts.size()))
            counts[std::size_t(place)] += photons.w[i];
    }
    return counts;
}

struct LineGuess {
    double column = 0;     // at mid-height
    double end = 0;        // the straight deviation at the top of the rows, columns
    double prominence = 0; // Poisson sigmas
    double fwhm = 0;       // of the straightened histogram, columns
};

// The straight tilt and column that gather the most photons into one column.
LineGuess searchLine(const Photons& photons, SampleRange columns, LegendreDomain domain) {
    const double reach = std::max(4.0, 0.15 * (domain.high - domain.low));
    const std::size_t stride = std::max<std::size_t>(1, photons.size() / MaxSearchPhotons);
    LineGuess best;
    double bestCount = -1;
    for (double end = -reach; end <= reach + 1e-9; end += 0.5) {
        auto move = [&](double y) { return end * domain.map(y); };
        const std::vector<double> counts = columnHistogram(photons, columns, move, stride);
        for (std::size_t c = 0; c < counts.size(); ++c) {
            const double left = c > 0 ? counts[c - 1] : 0;
            const double right = c + 1 < counts.size() ? counts[c + 1] : 0;
            const double smoothed = left + 2 * counts[c] + right;
            if (smoothed > bestCount) {
                bestCount = smoothed;
                best.column = columns.from + double(c);
                best.end = end;
            }
        }
    }
    // The winner measured again over every photon.
    auto move = [&](double y) { return best.end * domain.map(y); };
    const std::vector<double> counts = columnHistogram(photons, columns, move);
    const int peak = int(best.column) - columns.from;
    const double background = medianOf(counts);
    // Three columns around the peak against three of background.
    double sum = 0;
    for (int c = std::max(peak - 1, 0); c <= std::min(peak + 1, int(counts.size()) - 1); ++c)
        sum += counts[std::size_t(c)];
    best.prominence = (sum - 3 * background) / std::sqrt(std::max(3 * background, 1.0));
    best.fwhm = peakFwhm(counts, peak, background);
    return best;
}

// Solves the small symmetric system a c = b in place (Gaussian elimination,
// partial pivoting); false when singular.
bool solve(std::vector<double>& a, std::vector<double>& b, int n) {
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs(a[r * n + col]) > std::abs(a[pivot * n + col]))
                pivot = r;
        if (!(std::abs(a[pivot * n + col]) > 1e-300))
            return false;
        for (int k = 0; k < n; ++k)
            std::swap(a[col * n + k], a[pivot * n + k]);
        std::swap(b[col], b[pivot]);
        for (int r = col + 1; r < n; ++r) {
            const double factor = a[r * n + col] / a[col * n + col];
            for (int k = col; k < n; ++k)
                a[r * n + k] -= factor * a[col * n + k];
            b[r] -= factor * b[col];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double sum = b[r];
        for (int k = r + 1; k < n; ++k)
            sum -= a[r * n + k] * b[k];
        b[r] = sum / a[r * n + r];
    }
    return std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
}

struct CurveFit {
    std::vector<double> coefficients; // Legendre, lowest first; empty when unsolved
    double scale = 0;                 // robust sigma of the photons about the curve
    bool solved() const { return !coefficients.empty(); }
};

double curveAt(const std::vector<double>& coefficients, LegendreDomain domain, double y) {
    return legendreSum(coefficients, domain.map(y));
}

// Every `stride`th photon within `window` columns of the curve.
Photons photonsNear(const Photons& photons, const std::vector<double>& curve, LegendreDomain domain,
                    double window, std::size_t stride) {
    Photons near;
    for (std::size_t i = 0; i < photons.size(); i += stride)
        if (std::abs(photons.x[i] - curveAt(curve, domain, photons.y[i])) < window) {
            near.add(photons.x[i], photons.y[i], photons.w[i]);
        }
    return near;
}

double biweight(double residual, double scale) {
    const double u = residual / (BiweightTuning * scale);
    return std::abs(u) < 1 ? (1 - u * u) * (1 - u * u) : 0.0;
}

// The robust photon-weighted fit of order `order` to the photons with
// use[i] set, started from `start` within `window` columns of it.
CurveFit fitPhotons(const Photons& photons, const std::vector<char>& use, LegendreDomain domain,
                    int order, std::vector<double> start, double window) {
    const int n = order + 1;
    start.resize(std::size_t(std::max<int>(n, int(start.size()))), 0.0);
    start.resize(std::size_t(n)); // a lower order keeps the start's lowest terms
    CurveFit fit{start, window};
    std::vector<double> values(std::size_t(n), 0.0), residuals;
    for (int round = 0; round < MaxRounds; ++round) {
        // The scale: the median absolute residual within the window.
        residuals.clear();
        for (std::size_t i = 0; i < photons.size(); ++i) {
            if (!use[i])
                continue;
            const double r = photons.x[i] - curveAt(fit.coefficients, domain, photons.y[i]);
            if (std::abs(r) < window)
                residuals.push_back(std::abs(r));
        }
        if (int(residuals.size()) < std::max(n + 2, MinimumLinePhotons / 2))
            return {};
        const double scale = std::max(MinimumScale, 1.4826 * medianOf(residuals));
        std::vector<double> a(std::size_t(n * n), 0.0), b(std::size_t(n), 0.0);
        for (std::size_t i = 0; i < photons.size(); ++i) {
            if (!use[i])
                continue;
            const double r = photons.x[i] - curveAt(fit.coefficients, domain, photons.y[i]);
            // The first round weighs every photon in the window alike: the
            // start may be a straight line through a bowed one.
            const double weight = photons.w[i] * (round == 0 ? (std::abs(r) < window ? 1.0 : 0.0)
                                                             : biweight(r, scale));
            if (weight <= 0)
                continue;
            legendreValues(domain.map(photons.y[i]), values);
            for (int j = 0; j < n; ++j) {
                b[std::size_t(j)] += weight * values[std::size_t(j)] * photons.x[i];
                for (int k = 0; k < n; ++k)
                    a[std::size_t(j * n + k)] +=
                        weight * values[std::size_t(j)] * values[std::size_t(k)];
            }
        }
        if (!solve(a, b, n))
            return {};
        double change = 0;
        for (int j = 0; j < n; ++j)
            change =
                std::max(change, std::abs(b[std::size_t(j)] - fit.coefficients[std::size_t(j)]));
        fit.coefficients = b;
        fit.scale = scale;
        // The window only closes: photons of a flat background inside it
        // widen the scale, and a window that followed would take in more of
        // them, round after round, until it held nothing but background.
        window = std::min(window, std::max(BiweightTuning * scale, 0.5));
        if (round > 0 && change < 1e-7)
            break;
    }
    return fit;
}

// Tukey's loss, in units of the scale squared: every residual beyond the
// biweight's reach costs the same, so background photons cannot decide.
double biweightLoss(double residual, double scale) {
    const double u = residual / (BiweightTuning * scale);
    if (std::abs(u) >= 1)
        return 1.0;
    const double v = 1 - u * u;
    return 1 - v * v * v;
}

struct OrderChoice {
    int order = 0;
    std::vector<double> scores; // per order: the mean held-out loss, NaN when unsolved
};

// Scores each order on the photons within `window` of the reference fit
// (the same photons for every order, so that no order can leave out the
// photons it misses).
OrderChoice crossValidatedOrder(const Photons& photons, LegendreDomain domain,
                                const std::vector<double>& start, double window,
                                const CurveFit& reference, int maxOrder, OrderRule rule) {
    const double scale = reference.scale;
    std::vector<char> scored(photons.size());
    for (std::size_t i = 0; i < photons.size(); ++i)
        scored[i] =
            std::abs(photons.x[i] - curveAt(reference.coefficients, domain, photons.y[i])) < window;
    OrderChoice choice;
    std::vector<double> errors;
    for (int order = 0; order <= maxOrder; ++order) {
        std::array<double, CrossValidationFolds> foldScores{};
        bool solved = true;
        for (int fold = 0; fold < CrossValidationFolds && solved; ++fold) {
            std::vector<char> train(photons.size());
            for (std::size_t i = 0; i < photons.size(); ++i)
                train[i] = int(i % CrossValidationFolds) != fold;
            const CurveFit fit = fitPhotons(photons, train, domain, order, start, window);
            solved = fit.solved();
            if (!solved)
                break;
            double loss = 0, weight = 0;
            for (std::size_t i = 0; i < photons.size(); ++i) {
                if (train[i] || !scored[i])
                    continue;
                const double r = photons.x[i] - curveAt(fit.coefficients, domain, photons.y[i]);
                loss += photons.w[i] * biweightLoss(r, scale);
                weight += photons.w[i];
            }
            foldScores[std::size_t(fold)] = weight > 0 ? loss / weight : 1.0;
        }
        if (!solved) {
            choice.scores.push_back(std::numeric_limits<double>::quiet_NaN());
            errors.push_back(0);
            continue;
        }
        const double mean =
            std::accumulate(foldScores.begin(), foldScores.end(), 0.0) / CrossValidationFolds;
        double spread = 0;
        for (const double score : foldScores)
            spread += (score - mean) * (score - mean);
        choice.scores.push_back(mean);
        errors.push_back(std::sqrt(spread / (CrossValidationFolds - 1) / CrossValidationFolds));
    }
    int best = -1;
    for (int order = 0; order <= maxOrder; ++order)
        if (std::isfinite(choice.scores[std::size_t(order)]) &&
            (best < 0 || choice.scores[std::size_t(order)] < choice.scores[std::size_t(best)]))
            best = order;
    choice.order = std::max(best, 0);
    if (best >= 0 && rule == OrderRule::WithinOneStandardError)
        for (int order = 0; order < best; ++order)
            if (std::isfinite(choice.scores[std::size_t(order)]) &&
                choice.scores[std::size_t(order)] <=
                    choice.scores[std::size_t(best)] + errors[std::size_t(best)]) {
                choice.order = order;
                break;
            }
    return choice;
}

Calibration calibrationOf(const CurveFit& fit, LegendreDomain domain, int width, int height,
                          const std::vector<TracePoint>& trace) {
    Calibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.deviation.basis = PolynomialBasis::Legendre;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = fit.coefficients;
    calibration.deviation.domainLow = domain.low;
    calibration.deviation.domainHigh = domain.high;
    double leftmost = calibration.deviation.at(0);
    for (int y = 1; y < height; ++y)
        leftmost = std::min(leftmost, calibration.deviation.at(y));
    calibration.line = {0, leftmost};
    calibration.deviation.coefficients[0] -= leftmost;
    calibration.zeroRule = ZeroRule::Minimum;
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, height);
    calibration.origin.kind = CalibrationOrigin::Kind::Trace;
    calibration.origin.trace = trace;
    calibration.origin.program = programVersionText();
    calibration.origin.created = creationTimeText();
    return calibration;
}

// The photons' biweighted mean position in bands of height: the trace the
// report and its figure show.
void traceBands(const Photons& photons, const CurveFit& fit, LegendreDomain domain,
                SampleRange rows, FindReport& report) {
    const int bands = std::min(TraceBands, rows.size());
    for (int band = 0; band < bands; ++band) {
        const int from = rows.from + int(std::int64_t(rows.size()) * band / bands);
        const int to = rows.from + int(std::int64_t(rows.size()) * (band + 1) / bands) - 1;
        double sumW = 0, sumX = 0, sumY = 0;
        for (std::size_t i = 0; i < photons.size(); ++i) {
            if (photons.y[i] < from - 0.5 || photons.y[i] >= to + 0.5)
                continue;
            const double r = photons.x[i] - curveAt(fit.coefficients, domain, photons.y[i]);
            const double w = photons.w[i] * biweight(r, fit.scale);
            sumW += w;
            sumX += w * photons.x[i];
            sumY += w * photons.y[i];
        }
        if (sumW < 3) {
            if (!report.weakRows.empty() && report.weakRows.back().to == from - 1)
                report.weakRows.back().to = to;
            else
                report.weakRows.push_back({from, to});
            continue;
        }
        const TracePoint point{sumY / sumW, sumX / sumW, true};
        report.trace.push_back(point);
        report.residuals.push_back(point.x - curveAt(fit.coefficients, domain, point.y));
    }
}

double fwhmOf(const std::vector<double>& counts) {
    if (counts.empty())
        return std::numeric_limits<double>::quiet_NaN();
    const int peak = int(std::max_element(counts.begin(), counts.end()) - counts.begin());
    return peakFwhm(counts, peak, medianOf(counts));
}

// Where the photons are fitted: the domain of the heights, the straight
// start and the window about it.
struct FitWindow {
    LegendreDomain domain;
    std::vector<double> start;
    double window = 0;
};

// Every order from 0 to MaxPointFitOrder side by side, `fit` standing for
// its own order.
std::vector<FindOrderSummary> compareOrders(const Photons& near, const FitWindow& where,
                                            const CurveFit& fit, int fitOrder,
                                            const OrderChoice& choice) {
    const std::vector<char> all(near.size(), 1);
    std::vector<FindOrderSummary> orders;
    for (int order = 0; order <= MaxPointFitOrder; ++order) {
        const CurveFit compared = order == fitOrder ? fit
                                                    : fitPhotons(near, all, where.domain, order,
                                                                 where.start, where.window);
        const double infinity = std::numeric_limits<double>::infinity();
        orders.push_back(
            {order, compared.solved() ? compared.scale : std::numeric_limits<double>::quiet_NaN(),
             infinity, infinity, choice.scores[std::size_t(order)]});
    }
    return orders;
}

// The column sums before and after the whole and linear shifts of
// `calibration`, and their FWHMs.
void addColumnSums(const Photons& photons, const Calibration& calibration, FindReport& report) {
    report.columnSumBefore = columnHistogram(photons, report.columns, [](double) { return 0.0; });
    report.columnSumWhole = columnHistogram(
        photons, report.columns, [&](double y) { return std::round(calibration.shiftAt(y)); });
    report.columnSumLinear =
        columnHistogram(photons, report.columns, [&](double y) { return calibration.shiftAt(y); });
    report.fwhm = {fwhmOf(report.columnSumBefore), fwhmOf(report.columnSumWhole),
                   fwhmOf(report.columnSumLinear)};
}

// What the report says of the fit: how many photons it followed, how the
// order was chosen, and an order asked for that is not the one chosen.
void addFitNotes(const Photons& near, const Photons& photons, const CurveFit& fit,
                 LegendreDomain domain, const OrderChoice& choice, const PointFitOptions& options,
                 FindReport& report) {
    std::size_t onLine = 0; // photons the final fit gives any weight
    for (std::size_t i = 0; i < near.size(); ++i)
        onLine += biweight(near.x[i] - curveAt(fit.coefficients, domain, near.y[i]), fit.scale) > 0;
    QStringList scores;
    for (int order = 0; order <= MaxPointFitOrder; ++order)
        scores << QStringLiteral("%1: %2").arg(order).arg(choice.scores[std::size_t(order)], 0, 'f',
                                                          4);
    report.notes.push_back(QStringLiteral("Fitted to the %1 %2 near the line, of %3 in "
                                          "columns %4, rows %5; the line's robust width is %6 "
                                          "px (sigma).")
                               .arg(onLine)
                               .arg(options.noun)
                               .arg(photons.size())
                               .arg(rangeText(report.columns), rangeText(report.rows))
                               .arg(fit.scale, 0, 'f', 3));
    report.notes.push_back(
        QStringLiteral("Order %1 chosen by five-fold cross-validation (%2held-out biweight loss "
                       "by order, %3).")
            .arg(choice.order)
            .arg(options.orderRule == OrderRule::LowestLoss ? QStringLiteral("the lowest ")
                                                            : QString(),
                 scores.join(QStringLiteral(", "))));
    if (report.order != report.recommendedOrder)
        report.notes.push_back(QStringLiteral("Order %1 was fitted as asked; cross-validation "
                                              "recommends %2.")
                                   .arg(report.order)
                                   .arg(report.recommendedOrder));
}

} // namespace

FindResult fitCurveToPoints(const WeightedPoints& points, const PointFitOptions& options) {
    FindResult result;
    FindReport& report = result.report;
    const int width = options.width, height = options.height;
    const QString& noun = options.noun;
    report.columns = options.columns;
    report.rows = options.rows;
    report.bin = 1;
    const Photons photons = photonsWithin(points, report.columns, report.rows);
    const LegendreDomain domain =
        report.rows.from < report.rows.to
            ? LegendreDomain{double(report.rows.from), double(report.rows.to)}
            : LegendreDomain{report.rows.from - 0.5, report.rows.to + 0.5};
    if (int(photons.size()) < MinimumLinePhotons) {
        result.error = QStringLiteral("only %1 %2 lie in columns %3, rows %4; at least %5 "
                                      "are needed.")
                           .arg(photons.size())
                           .arg(noun, rangeText(report.columns), rangeText(report.rows))
                           .arg(MinimumLinePhotons);
        return result;
    }

    const LineGuess guess = searchLine(photons, report.columns, domain);
    report.featureX = guess.column;
    report.prominence = guess.prominence;
    if (!(guess.prominence >= MinimumLineProminence)) {
        result.error = QStringLiteral("no line stands out of the %1 in columns %2, rows %3: "
                                      "the best straight line gathers %4 sigma above the "
                                      "background, and %5 are needed.")
                           .arg(noun, rangeText(report.columns), rangeText(report.rows))
                           .arg(std::max(guess.prominence, 0.0), 0, 'f', 1)
                           .arg(MinimumLineProminence, 0, 'f', 0);
        return result;
    }
    // The window must hold the line's width and whatever bow the straight
    // search could not follow.
    const double window = std::max(std::isfinite(guess.fwhm) ? 2 * guess.fwhm : 0.0, 3.0) +
                          0.25 * std::abs(guess.end) + 2;
    const std::vector<double> start{guess.column, guess.end};
    // The window only closes, so photons beyond it at the start never count:
    // the fits need only the others (the cross-validation at most
    // MaxValidationPhotons of them, evenly taken).
    const Photons near = photonsNear(photons, start, domain, window, 1);
    const Photons sample = photonsNear(
        near, start, domain, window, std::max<std::size_t>(1, near.size() / MaxValidationPhotons));
    const std::vector<char> all(near.size(), 1);
    // The scale losses are measured in: the line's own width, from a fit of
    // the highest order, which follows the line as closely as any.
    const int maxOrder = options.order.value_or(MaxPointFitOrder);
    const CurveFit reference = fitPhotons(near, all, domain, maxOrder, start, window);
    if (!reference.solved()) {
        result.error = QStringLiteral("too few %1 lie near the line to fit a curve of order "
                                      "%2.")
                           .arg(noun)
                           .arg(maxOrder);
        return result;
    }
    const OrderChoice choice = crossValidatedOrder(sample, domain, start, window, reference,
                                                   MaxPointFitOrder, options.orderRule);
    report.recommendedOrder = choice.order;
    report.order = options.order.value_or(choice.order);
    const CurveFit fit = report.order == maxOrder
                             ? reference
                             : fitPhotons(near, all, domain, report.order, start, window);
    if (!fit.solved()) {
        result.error =
            QStringLiteral("the %1 allow no fit of order %2.").arg(noun).arg(report.order);
        return result;
    }
    report.rms = fit.scale;
    report.orders = compareOrders(near, {domain, start, window}, fit, report.order, choice);
    traceBands(near, fit, domain, report.rows, report);
    result.calibration = calibrationOf(fit, domain, width, height, report.trace);
    report.shifts = result.calibration.shifts(height);
    addColumnSums(photons, result.calibration, report);
    addFitNotes(near, photons, fit, domain, choice, options, report);
    return result;
}

} // namespace rowshift
