/*
 * Fits x as a Legendre polynomial in the mapped height y, both as a plain least-squares fit and as
 * a robust fit that rejects outliers. fitLegendre packs the used points into a column-major design
 * matrix and solves it with solveHouseholder. compareOrders fits every order and scores it by
 * held-out error, which heldOutErrors gets by calling fitLegendre again on fold subsets.
 * robustLegendreFit repeats order choice, fitting and clipping, and is the only function that
 * changes the `used` mask. The other functions only read it.
 */
#include "find/LegendreFit.h"

#include "fit/FitDiagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

namespace {

// Caps the clipping rounds so that a used set which keeps flipping between states still ends.
constexpr int MaxClipRounds = 20;


// The vector is taken by value, so nth_element reorders only the copy. For an even size, `middle`
// is the upper of the two central values, and nth_element leaves everything before it no greater.
// Example {4,1,3,2}: middle gives 3, the max of the first half gives 2, and the result is 2.5.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (values.size() % 2 == 1)
        return *middle;
    return (*middle + *std::max_element(values.begin(), middle)) / 2;
}

// Counts entries equal to exactly 1.
int usedCount(std::span<const char> used) {
    return int(std::count(used.begin(), used.end(), char(1)));
}

// Residuals are computed for every point, used or not, so the clipping step can take a rejected
// point back in.
std::vector<double> residualsOf(const LegendreFit& fit, std::span<const double> y,
                                std::span<const double> x, LegendreDomain domain) {
    std::vector<double> residuals(y.size());
    for (std::size_t i = 0; i < y.size(); ++i)
        residuals[i] = x[i] - legendreSum(fit.coefficients, domain.map(y[i]));
    return residuals;
}

// The squared errors of `order` on every used point when fitted to the
// other folds; empty when some fold's fit cannot be made.
std::vector<double> heldOutErrors(std::span<const double> y, std::span<const double> x,
                                  std::span<const char> used, LegendreDomain domain, int order) {
    // Used points are dealt to folds in turn: the k-th used point goes to fold k mod folds, and
    // unused points keep -1 and are never scored. With 12 used points there are 5 folds of sizes
    // 3,3,2,2,2. With fewer than 5 points this becomes leave-one-out.
    const int n = usedCount(used);
    const int folds = std::min(CrossValidationFolds, n);
    std::vector<int> foldOf(y.size(), -1);
    for (std::size_t i = 0, k = 0; i < y.size(); ++i)
        if (used[i])
            foldOf[i] = int(k++ % std::size_t(folds));
    std::vector<double> errors;
    std::vector<char> training(y.size());
    for (int fold = 0; fold < folds; ++fold) {
        for (std::size_t i = 0; i < y.size(); ++i)
            training[i] = used[i] && foldOf[i] != fold ? 1 : 0;
        const LegendreFit fit = fitLegendre(y, x, training, domain, order);
        // One unsolvable fold empties the result, which meanAndError turns into an infinite mean,
        // so that order cannot win.
        if (!fit.solved())
            return {};
        for (std::size_t i = 0; i < y.size(); ++i)
            if (foldOf[i] == fold) {
                const double e = x[i] - legendreSum(fit.coefficients, domain.map(y[i]));
                errors.push_back(e * e);
            }
    }
    return errors;
}

struct MeanAndError {
    double mean = std::numeric_limits<double>::infinity();
    double standardError = 0;
};

// Gives the standard error of the mean, the sample standard deviation over sqrt(n), written as
// sqrt(squares/(n-1)/n). A single value gives 0, and no values give an infinite mean.
MeanAndError meanAndError(const std::vector<double>& values) {
    if (values.empty())
        return {};
    double sum = 0, squares = 0;
    for (const double v : values)
        sum += v;
    const double n = double(values.size());
    const double mean = sum / n;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    return {mean, values.size() > 1 ? std::sqrt(squares / (n - 1) / n) : 0.0};
}

struct OrderComparison {
    std::vector<OrderScore> scores;
    int chosen = 0;
};

// Every order from 0 to maxOrder fitted to the used points, with its AICc
// and its cross-validated error, and the order the one-standard-error rule
// chooses.
OrderComparison compareOrders(std::span<const double> y, std::span<const double> x,
                              std::span<const char> used, LegendreDomain domain, int maxOrder) {
    const int n = usedCount(used);
    OrderComparison comparison;
    std::vector<MeanAndError> heldOut;
    for (int order = 0; order <= maxOrder; ++order) {
        const LegendreFit fit = fitLegendre(y, x, used, domain, order);
        // Unsolved orders keep a NaN rms and infinite AICc and cvRms.
        OrderScore score{order, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::infinity()};
        MeanAndError error;
        if (fit.solved()) {
            score.rms = std::sqrt(fit.rss / n);
            score.aicc = aicc(fit.rss, n, order + 1);
            // The held-out errors are squared, so cvRms is the root of their mean.
            error = meanAndError(heldOutErrors(y, x, used, domain, order));
            score.cvRms = std::sqrt(error.mean);
        }
        comparison.scores.push_back(score);
        heldOut.push_back(error);
    }
    // Picks the lowest mean held-out error, and a tie keeps the lower order.
    std::size_t best = 0;
    for (std::size_t k = 1; k < heldOut.size(); ++k)
        if (heldOut[k].mean < heldOut[best].mean)
            best = k;
    const double limit = heldOut[best].mean + heldOut[best].standardError;
    // Takes the lowest order within one standard error of the best. Example: means 4.0, 2.0, 1.9
    // with a best standard error of 0.2 give a limit of 2.1, so order 1 is chosen. `best` always
    // meets its own limit.
    for (std::size_t k = 0; k <= best; ++k)
        if (heldOut[k].mean <= limit) {
            comparison.chosen = int(k);
            break;
        }
    return comparison;
}

} // namespace

// Solves min |A c - b| for the n x k column-major matrix A (n >= k) by
// Householder reflections; A and b are overwritten. Returns false when a
// column is (numerically) dependent on the ones before it.
bool solveHouseholder(std::vector<double>& A, std::vector<double>& b, int n, int k,
                      std::vector<double>& c) {
    // Element (row, column) is stored at column*n + row.
    auto at = [&](int row, int column) -> double& { return A[std::size_t(column) * n + row]; };
    double largestDiagonal = 0;
    std::vector<double> diagonal(std::size_t(k), 0.0);
    for (int j = 0; j < k; ++j) {
        // Legendre values lie in [-1, 1] over the domain, so the plain sum of
        // squares cannot overflow (std::hypot's care costs a fifth of find).
        double squares = 0;
        for (int i = j; i < n; ++i)
            squares += at(i, j) * at(i, j);
        const double norm = std::sqrt(squares);
        if (norm == 0)
            return false;
        // Alpha takes the sign opposite to the diagonal, so at(j,j) - alpha adds magnitudes
        // instead of cancelling them.
        const double alpha = at(j, j) > 0 ? -norm : norm;
        // v = x - alpha e1, stored in place of column j below the diagonal.
        at(j, j) -= alpha;
        double vv = 0;
        for (int i = j; i < n; ++i)
            vv += at(i, j) * at(i, j);
        // Applies H = I - 2vvᵀ/(vᵀv) to one column through an accessor. Applied to the later
        // columns and to b, this leaves R above the diagonal and Qᵀb in b, and R's diagonal is
        // alpha.
        auto reflect = [&](auto&& element) {
            double dot = 0;
            for (int i = j; i < n; ++i)
                dot += at(i, j) * element(i);
            const double factor = 2 * dot / vv;
            for (int i = j; i < n; ++i)
                element(i) -= factor * at(i, j);
        };
        for (int m = j + 1; m < k; ++m)
            reflect([&](int i) -> double& { return at(i, m); });
        reflect([&](int i) -> double& { return b[std::size_t(i)]; });
        diagonal[std::size_t(j)] = alpha;
        largestDiagonal = std::max(largestDiagonal, std::abs(alpha));
    }
    // A diagonal of R at or below 1e-12 of the largest one in magnitude means the column is
    // dependent.
    for (int j = 0; j < k; ++j)
        if (std::abs(diagonal[std::size_t(j)]) <= 1e-12 * largestDiagonal)
            return false;
    c.assign(std::size_t(k), 0.0);
    // Back-substitution on R c = the first k entries of Qᵀb. The remaining entries of b are not
    // read.
    for (int j = k - 1; j >= 0; --j) {
        double sum = b[std::size_t(j)];
        for (int m = j + 1; m < k; ++m)
            sum -= at(j, m) * c[std::size_t(m)];
        c[std::size_t(j)] = sum / diagonal[std::size_t(j)];
    }
    return true;
}

LegendreFit fitLegendre(std::span<const double> y, std::span<const double> x,
                        std::span<const char> used, LegendreDomain domain, int order) {
    const int k = order + 1;
    const int n = usedCount(used);
    LegendreFit result;
    // An order below 0, or fewer used points than coefficients, returns empty coefficients, which
    // means unsolved.
    if (order < 0 || n < k)
        return result;
    const auto rows = std::size_t(n), columns = std::size_t(k);
    std::vector<double> A(rows * columns), b(rows), values(columns);
    // Used points are packed into consecutive rows, so A has exactly n rows.
    int row = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (!used[i])
            continue;
        legendreValues(domain.map(y[i]), values);
        for (int j = 0; j < k; ++j)
            A[std::size_t(j) * rows + std::size_t(row)] = values[std::size_t(j)];
        b[std::size_t(row)] = x[i];
        ++row;
    }
    std::vector<double> c;
    if (!solveHouseholder(A, b, n, k, c))
        return result;
    result.coefficients = std::move(c);
    // The RSS is recomputed from the coefficients over the used points.
    for (std::size_t i = 0; i < y.size(); ++i)
        if (used[i]) {
            const double r = x[i] - legendreSum(result.coefficients, domain.map(y[i]));
            result.rss += r * r;
        }
    return result;
}

RobustFit robustLegendreFit(std::span<const double> y, std::span<const double> x,
                            LegendreDomain domain, std::optional<int> order, int maxOrder) {
    RobustFit robust;
    // Every point starts in use.
    robust.used.assign(y.size(), char(1));
    // The highest order is n-3, clamped to 0..maxOrder. Example: 6 used points with maxOrder 8
    // give 3.
    auto highestOrder = [&] { return std::clamp(usedCount(robust.used) - 3, 0, maxOrder); };
    for (int round = 0;; ++round) {
        OrderComparison comparison = compareOrders(y, x, robust.used, domain, highestOrder());
        robust.orders = std::move(comparison.scores);
        robust.recommendedOrder = comparison.chosen;
        // An order given by the caller overrides the choice, but recommendedOrder still records
        // the choice.
        robust.order = order.value_or(robust.recommendedOrder);
        robust.fit = fitLegendre(y, x, robust.used, domain, robust.order);
        // An unsolvable fit returns at once, with rms left at 0.
        if (!robust.fit.solved())
            return robust;
        robust.residuals = residualsOf(robust.fit, y, x, domain);

        std::vector<double> usedResiduals;
        for (std::size_t i = 0; i < y.size(); ++i)
            if (robust.used[i])
                usedResiduals.push_back(std::abs(robust.residuals[i]));
        // 1.4826 times the median absolute residual estimates a Gaussian sigma. Example: a median
        // |r| of 0.1 gives 0.148, so the cut is 3.5 × 0.148 ≈ 0.52.
        const double sigma = std::max(1.4826 * median(usedResiduals), MinimumClipSigma);
        std::vector<char> next(y.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            next[i] = std::abs(robust.residuals[i]) <= ClipSigmas * sigma ? 1 : 0;
        // Never clip down to fewer points than the fit needs.
        // A set that keeps changing (points near the limit going in and
        // out) stops after a while, fitted to the set last used.
        if (next == robust.used || usedCount(next) < robust.order + 2 || round + 1 == MaxClipRounds)
            break;
        robust.used = std::move(next);
    }
    // The RMS is taken over the final used set. The max with 1 keeps an empty set from dividing by
    // zero.
    double sum = 0;
    for (std::size_t i = 0; i < y.size(); ++i)
        if (robust.used[i])
            sum += robust.residuals[i] * robust.residuals[i];
    robust.rms = std::sqrt(sum / std::max(usedCount(robust.used), 1));
    return robust;
}

} // namespace rowshift
