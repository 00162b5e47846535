#pragma once

#include <span>

// The drift of one frame against the reference: how many columns its
// features lie to the right of the reference's. A frame moved left by its
// drift lines up with the reference.
struct DriftEstimate {
    double drift = 0;
    // Pearson's correlation of the two profiles at the best whole lag, -1
    // to 1; 0 when either profile is flat.
    double correlation = 0;
    // The best lag was the largest one tried: the true drift may lie beyond.
    bool atLimit = false;
};

// Cross-correlates `profile` against `reference` (the same length) at the
// whole lags -maxLag .. maxLag, each over the columns both cover, and
// refines the best lag by the parabola through it and its two neighbours.
DriftEstimate estimateDrift(std::span<const double> reference, std::span<const double> profile,
                            int maxLag);
