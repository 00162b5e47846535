#include "spectrum/Drift.h"

#include "spectrum/ProfileSignificance.h"
#include "spectrum/Rebinning.h"
#include "spectrum/SharedScore.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace rowshift {

namespace {

// Long profiles are searched first at this many bins or fewer, summed in
// groups: a search over every lag costs the square of the length.
constexpr int CoarseColumns = 512;
// Rival lags looked at, best first: a periodic pattern gives a few strong
// ones, noise many weak ones.
constexpr int RivalsLookedAt = 12;

// Pearson's correlation of reference[x] with profile[x + lag] over the x
// where both exist and `keep` holds.
double correlationAtLag(std::span<const double> reference, std::span<const double> profile,
                        const std::vector<char>& keep, int lag) {
    const int n = int(reference.size());
    const int from = std::max(0, -lag), to = std::min(n - 1, n - 1 - lag);
    double count = 0, sumA = 0, sumB = 0, squaresA = 0, squaresB = 0, products = 0;
    for (int x = from; x <= to; ++x) {
        if (!keep[std::size_t(x)])
            continue;
        const double a = reference[std::size_t(x)], b = profile[std::size_t(x + lag)];
        count += 1;
        sumA += a;
        sumB += b;
        squaresA += a * a;
        squaresB += b * b;
        products += a * b;
    }
    if (count < 2)
        return 0;
    const double covariance = products - sumA * sumB / count;
    const double varA = squaresA - sumA * sumA / count;
    const double varB = squaresB - sumB * sumB / count;
    // Rounding leaves a flat run a tiny variance of either sign.
    if (!(varA > 1e-12 * squaresA && varB > 1e-12 * squaresB))
        return 0;
    return std::clamp(covariance / std::sqrt(varA * varB), -1.0, 1.0);
}

// The shared score over a run of lags, at every lag or every group of bins.
struct ScoreCurve {
    int first = 0; // lag of the first score
    int step = 1;
    std::vector<double> scores;
    int lagAt(std::size_t i) const { return first + int(i) * step; }
    std::size_t indexOf(int lag) const {
        const int i = (lag - first + step / 2) / step;
        return std::size_t(std::clamp(i, 0, int(scores.size()) - 1));
    }
};

ScoreCurve scoreCurve(const SharedScore& fine, SampleRange lags, int group) {
    ScoreCurve curve;
    if (group < 2) {
        curve.first = lags.from;
        for (int lag = lags.from; lag <= lags.to; ++lag)
            curve.scores.push_back(fine.score(lag));
        return curve;
    }
    const SharedScore coarse = fine.grouped(group);
    const SampleRange coarseLags = coarse.usableLags();
    const int from = std::max(coarseLags.from, -((-lags.from) / group));
    const int to = std::min(coarseLags.to, lags.to / group);
    curve.first = from * group;
    curve.step = group;
    for (int lag = from; lag <= to; ++lag)
        curve.scores.push_back(coarse.score(lag));
    return curve;
}

// The lag of the best fine score within `reach` of `centre`, among `within`.
int bestLagNear(const SharedScore& fine, int centre, int reach, SampleRange within) {
    const int from = std::max(within.from, centre - reach);
    const int to = std::min(within.to, centre + reach);
    int best = std::clamp(centre, within.from, within.to);
    double bestScore = fine.score(best);
    for (int lag = from; lag <= to; ++lag)
        if (const double s = fine.score(lag); s > bestScore) {
            best = lag;
            bestScore = s;
        }
    return best;
}

// The lag of the best score of the curve among `within`, refined bin by bin.
std::optional<int> bestLagAmong(const SharedScore& fine, const ScoreCurve& curve,
                                SampleRange within) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < curve.scores.size(); ++i)
        if (within.contains(curve.lagAt(i)) && (!best || curve.scores[i] > curve.scores[*best]))
            best = i;
    if (!best)
        return std::nullopt;
    return bestLagNear(fine, curve.lagAt(*best), 2 * curve.step, within);
}

// Local maxima of the curve, best first.
std::vector<std::size_t> peaksOf(const ScoreCurve& curve) {
    std::vector<std::size_t> peaks;
    const std::vector<double>& s = curve.scores;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((i == 0 || s[i] > s[i - 1]) && (i + 1 == s.size() || s[i] >= s[i + 1]))
            peaks.push_back(i);
    std::sort(peaks.begin(), peaks.end(),
              [&](std::size_t a, std::size_t b) { return s[a] > s[b]; });
    return peaks;
}

// Whether the score at `peak` stands clearly above the lowest score between
// it and `other`: two peaks of their own, not one peak's noisy shoulder.
bool separatePeaks(const SharedScore& fine, const ScoreCurve& curve, int peak, int other) {
    std::size_t a = curve.indexOf(std::min(peak, other)), b = curve.indexOf(std::max(peak, other));
    std::size_t valley = a;
    for (std::size_t i = a; i <= b; ++i)
        if (curve.scores[i] < curve.scores[valley])
            valley = i;
    const int valleyLag =
        std::clamp(curve.lagAt(valley), std::min(peak, other), std::max(peak, other));
    const double drop = fine.score(peak) - fine.score(valleyLag);
    return drop > ClearDifference * fine.differenceNoise(peak, valleyLag);
}

// Lags other than `best` that the profiles' noise cannot tell from it, each
// a peak of its own.
std::vector<double> rivalLags(const SharedScore& fine, const ScoreCurve& curve, int best,
                              SampleRange within) {
    std::vector<double> rivals;
    const double bestScore = fine.score(best);
    int looked = 0;
    for (std::size_t i : peaksOf(curve)) {
        if (looked == RivalsLookedAt)
            break;
        if (!within.contains(curve.lagAt(i)))
            continue;
        const int lag = bestLagNear(fine, curve.lagAt(i), curve.step, within);
        if (lag == best)
            continue;
        ++looked;
        if (bestScore - fine.score(lag) > ClearDifference * fine.differenceNoise(best, lag))
            continue;
        if (!separatePeaks(fine, curve, lag, best))
            continue;
        if (std::any_of(rivals.begin(), rivals.end(), [&](double rival) {
                return int(rival) == lag || !separatePeaks(fine, curve, lag, int(rival));
            }))
            continue;
        rivals.push_back(lag);
    }
    return rivals;
}

// The lags around `best` whose shared score is at least half of its: the
// peak the drift is refined in.
SampleRange peakAround(const SharedScore& fine, int best, SampleRange within) {
    const double half = fine.score(best) / 2;
    SampleRange peak{best, best};
    while (peak.from > within.from && fine.score(peak.from - 1) >= half)
        --peak.from;
    while (peak.to < within.to && fine.score(peak.to + 1) >= half)
        ++peak.to;
    return peak;
}

// Which bins of the reference take part in the correlation at
// `lag`: not those of a feature that only one of the two profiles shows
// there (the other holds no sign of it, not even at ClearDifference noise
// units over the feature's width). Also tells whether most of each
// profile's features are shared.
struct SharedBins {
    std::vector<char> keep; // by reference bin
    int unshared = 0;
    bool mostShared = true;
};

SharedBins sharedBins(std::span<const double> referenceZ, std::span<const double> profileZ,
                      int lag) {
    const int n = int(referenceZ.size());
    SharedBins bins;
    bins.keep.assign(std::size_t(n), 1);
    // A run of `ownZ` at bins from..to (reference bins x, which are `at` in
    // ownZ's own bins) is shared when otherZ shows it at x + otherOffset.
    auto judge = [&](std::span<const double> ownZ, std::span<const double> otherZ, int toOwn,
                     int toOther) {
        double all = 0, unshared = 0;
        for (const FeatureRun& run : featureRuns(ownZ)) {
            // The run in reference bins, where the other profile exists.
            const int from = std::max({run.from - toOwn, 0, -toOther});
            const int to = std::min({run.to - toOwn, n - 1, n - 1 - toOther});
            if (to < from)
                continue;
            double other = 0, own = 0;
            for (int x = from; x <= to; ++x) {
                other += otherZ[std::size_t(x + toOther)];
                own += std::clamp(ownZ[std::size_t(x + toOwn)], 0.0, SignificantFeature);
            }
            all += own;
            if (other / std::sqrt(double(to - from + 1)) >= ClearDifference)
                continue;
            unshared += own;
            for (int x = from; x <= to; ++x)
                bins.keep[std::size_t(x)] = 0;
        }
        if (unshared > all / 2)
            bins.mostShared = false;
    };
    judge(profileZ, referenceZ, lag, 0);
    judge(referenceZ, profileZ, 0, lag);
    bins.unshared = int(std::count(bins.keep.begin(), bins.keep.end(), 0));
    return bins;
}

} // namespace

DriftEstimate estimateDrift(std::span<const double> reference, std::span<const double> profile,
                            const DriftOptions& options) {
    const int n = int(std::min(reference.size(), profile.size()));
    reference = reference.first(std::size_t(n));
    profile = profile.first(std::size_t(n));
    DriftEstimate estimate;
    if (n < 3) {
        estimate.shared = false;
        return estimate;
    }
    if (options.region) {
        // Measured on the region alone, of both: what lies beyond it in
        // either takes no part.
        const int from = std::clamp(options.region->from, 0, n - 1);
        const int to = std::clamp(options.region->to, from, n - 1);
        DriftOptions within = options;
        within.region.reset();
        return estimateDrift(reference.subspan(std::size_t(from), std::size_t(to - from + 1)),
                             profile.subspan(std::size_t(from), std::size_t(to - from + 1)),
                             within);
    }
    const std::vector<double> referenceZ = significance(reference, options.gain);
    const std::vector<double> profileZ = significance(profile, options.gain);
    const SharedScore fine(referenceZ, profileZ);
    const SampleRange usable = fine.usableLags();
    SampleRange allowed = usable;
    if (options.maxLag >= 0)
        allowed = {std::clamp(-options.maxLag, usable.from, 0),
                   std::clamp(options.maxLag, 0, usable.to)};
    const int group = n / CoarseColumns;
    const ScoreCurve curve = scoreCurve(fine, usable, usable.size() > 8 * group ? group : 1);
    const int best = bestLagAmong(fine, curve, allowed).value_or(0);

    // Beyond the limit: the best lag sits on it, or a lag past it is
    // clearly better than any within.
    if (options.maxLag >= 0) {
        const bool onLimit = (best == allowed.from && allowed.from > usable.from) ||
                             (best == allowed.to && allowed.to < usable.to);
        for (const SampleRange beyond :
             {SampleRange{usable.from, allowed.from - 1}, SampleRange{allowed.to + 1, usable.to}}) {
            if (beyond.to < beyond.from)
                continue;
            if (const auto outside = bestLagAmong(fine, curve, beyond))
                if (fine.score(*outside) - fine.score(best) >
                    ClearDifference * fine.differenceNoise(*outside, best))
                    estimate.atLimit = true;
        }
        estimate.atLimit = estimate.atLimit || onLimit;
    }
    estimate.rivals = rivalLags(fine, curve, best, allowed);

    // The drift to a fraction of a bin: the best correlation of what the two
    // share, within the shared score's peak, refined by the parabola through
    // it and its neighbours.
    const SharedBins bins = sharedBins(referenceZ, profileZ, best);
    estimate.unsharedBins = bins.unshared;
    estimate.shared = bins.mostShared;
    const SampleRange peak = peakAround(fine, best, allowed);
    auto correlation = [&](int lag) {
        return correlationAtLag(reference, profile, bins.keep, lag);
    };
    int lag = best;
    double top = correlation(best);
    for (int l = peak.from; l <= peak.to; ++l)
        if (const double c = correlation(l); c > top) {
            top = c;
            lag = l;
        }
    estimate.drift = lag;
    estimate.correlation = top;
    const bool cutByLimit = (lag == allowed.from && allowed.from > usable.from) ||
                            (lag == allowed.to && allowed.to < usable.to);
    if (cutByLimit || lag == usable.from || lag == usable.to)
        return estimate; // no neighbour to refine with
    const double before = correlation(lag - 1), after = correlation(lag + 1);
    const double curvature = before - 2 * top + after;
    if (curvature < 0)
        estimate.drift += std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5);
    return estimate;
}

void addAligned(std::span<const double> profile, double drift, std::span<double> sum) {
    depositRow(profile, binPlacement(drift, 1, ShiftKind::Linear), 1, sum);
}

} // namespace rowshift
