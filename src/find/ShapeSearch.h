#pragma once

#include "find/CurvatureFinder.h"
#include "fit/LegendrePolynomials.h"

#include <vector>

namespace rowshift {

// The coarse search for the line's shape over the whole frame, before any
// position is measured: the rows are summed into a few dozen bands, and the
// tilt and bow whose shifts of those bands make the sharpest peak of their
// sum are taken. Every band votes at once, so neither unlit rows, nor a
// cosmic-ray hit, nor a weaker neighbouring line can lead it astray, and a
// line too faint to show in any one row still shows in the sum.
//
// The shape is x(y) = column + tilt * t + bow * t^2, where t maps the
// heights searched onto [-1, 1].

struct CoarseShape {
    bool bright = true;
    int column = 0; // the peak of the straightened sum
    double tilt = 0;
    double bow = 0;
    LegendreDomain domain;
    // The sum of the bands shifted by the shape, scaled to all bands where
    // some were shifted out (one per column of the frame, the columns outside
    // the ones searched at the background level).
    std::vector<double> straightSum;
    double prominence = 0;      // of the peak in the straightened sum, noise sigmas
    double otherProminence = 0; // of the other polarity's best shape
    double lineFwhm = 0;        // of the straightened peak, NaN when it has none

    double at(double y) const { return column + tilt * domain.map(y) + bow * sq(domain.map(y)); }

private:
    static double sq(double t) { return t * t; }
};

// The shape of the most prominent feature of the asked polarity in columns
// and rows (heights).
CoarseShape searchShape(const Frame& frame, SampleRange columns, SampleRange rows,
                        FeaturePolarity polarity);

} // namespace rowshift
