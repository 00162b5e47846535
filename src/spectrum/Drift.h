#pragma once

#include "stats/SampleRange.h"

#include <optional>
#include <span>
#include <vector>

namespace rowshift {

// The drift of one frame against the reference: how many columns its
// features lie to the right of the reference's. A frame moved left by its
// drift lines up with the reference.
//
// The drift is measured on what the two profiles share. The lag is chosen by
// SharedScore (every feature counts by its width, not its height, so a strong
// feature that only one of them holds cannot capture the match), then refined
// to a fraction of a bin by the parabola through Pearson's correlation of the
// profiles themselves around it, leaving out the features that only one of
// them shows at that lag. Another lag that the profiles' own noise cannot tell
// from the best (a repeated pattern, a set of analysers side by side) makes
// the drift ambiguous.

// Passed as maxLag: every lag at which the two profiles still overlap over
// half their columns.
constexpr int AnyLag = -1;

// A difference in the shared score this many times its own standard
// deviation tells two lags apart.
constexpr double ClearDifference = 3;

struct DriftOptions {
    // The largest drift, in bins, that the frame may be moved by (AnyLag:
    // every usable lag). Lags beyond are still scored, only to tell whether
    // the frame clearly lies beyond.
    int maxLag = AnyLag;
    // The bins the drift is measured on (e.g. the elastic line), of both
    // profiles: what lies beyond them takes no part, so they must hold the
    // feature at every drift looked for. The whole profiles by default.
    std::optional<SampleRange> region;
    // Counts per photon in the profiles, for the noise of their features.
    double gain = 1;
};

struct DriftEstimate {
    double drift = 0;
    // Pearson's correlation of the two profiles at the best whole lag, over
    // the bins both share, -1 to 1; 0 when either profile is flat.
    double correlation = 0;
    // The best match lies at maxLag or clearly beyond it: the true drift may
    // be larger than the limit.
    bool atLimit = false;
    // The profiles share most of the features of each: there is something
    // to align on.
    bool shared = true;
    // Other drifts (whole bins, best first) that the profiles explain nearly
    // as well: the drift is ambiguous when there is any.
    std::vector<double> rivals;
    // Bins left out of the correlation: features that only one profile shows.
    int unsharedBins = 0;

    bool ambiguous() const { return !rivals.empty(); }
};

// The drift of `profile` against `reference` (the same length, else the
// shorter length of both).
DriftEstimate estimateDrift(std::span<const double> reference, std::span<const double> profile,
                            const DriftOptions& options = {});

// Adds `profile` moved left by `drift` columns to `sum` (the same length),
// sharing each column between the two it lands on: the running sum of
// aligned profiles that later frames are aligned to.
void addAligned(std::span<const double> profile, double drift, std::span<double> sum);

} // namespace rowshift
