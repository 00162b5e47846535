#pragma once

#include <span>

namespace rowshift {

// The drift of one frame against the reference: how many columns its
// features lie to the right of the reference's. A frame moved left by its
// drift lines up with the reference.
struct DriftEstimate {
    double drift = 0;
    // Pearson's correlation of the two profiles at the best whole lag, -1
    // to 1; 0 when either profile is flat.
    double correlation = 0;
    // The best lag was the largest one tried while larger ones were
    // possible: the true drift may lie beyond.
    bool atLimit = false;
};

// Passed as maxLag: every lag at which the two profiles still overlap over
// half their columns.
constexpr int AnyLag = -1;

// Cross-correlates `profile` against `reference` (the same length) at the
// whole lags -maxLag .. maxLag (AnyLag: the whole usable range), each over
// the columns both cover, and refines the best lag by the parabola through it
// and its two neighbours. Lags where less than half the columns overlap are
// never tried: a handful of columns correlate well by chance.
DriftEstimate estimateDrift(std::span<const double> reference, std::span<const double> profile,
                            int maxLag = AnyLag);

// Adds `profile` moved left by `drift` columns to `sum` (the same length),
// sharing each column between the two it lands on: the running sum of
// aligned profiles that later frames are aligned to.
void addAligned(std::span<const double> profile, double drift, std::span<double> sum);

} // namespace rowshift
