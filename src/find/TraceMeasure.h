#pragma once

#include "find/CurvatureFinder.h"

#include <vector>

// Measuring the feature's position in every band of rows: the band's rows
// summed over a few dozen columns around where a guide (the coarse shape of
// the line, or a fit to it) expects the feature, the local background (the
// median there) taken off, and the position found by a Gaussian-weighted
// centroid that follows its own estimate. Every band is measured near its
// guide, never near its neighbour's answer, so one bad band cannot lead the
// others off the line. Where the guide strays towards another line beside
// the one it follows, a run of bands measures that line instead: its
// positions jump against their neighbours' by more than the search distance.
// Only the run most bands hold is kept, and every other run long enough to
// be a line is left out (shorter ones, spoiled bands, are left to the robust
// fit), so that the fit, and the rounds that follow the line from it, are
// never bent towards the neighbour.
//
// Why a weighted centroid: its weight, matched to the width of the line,
// gives the noise of the samples far from the centre little say (a plain
// centroid over a window is several times noisier at low counts), and at
// convergence it is unbiased for any symmetric profile, whatever background
// is left, because the weight is symmetric about the estimate. docs/accuracy.md
// has the measured errors.

#include <functional>

namespace rowshift {

// A band counts as measured when the feature's summed excess within a FWHM
// of its centre is this many times the noise of that sum.
constexpr double MinimumBandSnr = 5;
// ... and when the line's counts per row in it are at least this share of
// the median band's.
constexpr double MinimumRelativeSignal = 0.2;

struct TraceSettings {
    bool bright = true;
    std::function<double(double y)> guide; // where the feature is expected at height y
    double lineFwhm = 3;                   // its width across a band
    SampleRange columns;                   // the columns the feature may occupy
    SampleRange rows;                      // heights
    int bin = 1;
};

struct MeasuredTrace {
    std::vector<TracePoint> points; // in order of y, all used
    std::vector<SampleRange> weakRows;
    std::vector<SampleRange> bandRows; // the heights of each measured point's band
    int bandCount = 0;
};

MeasuredTrace measureTrace(const Frame& frame, const TraceSettings& settings);

// The weighted centroid alone, on a profile whose background has been taken
// off and whose feature is positive: starting at `start` (an index into
// profile), with a Gaussian weight of standard deviation `sigma`. Nothing
// when the weighted sum is not positive or the estimate leaves the profile.
std::optional<double> weightedCentroid(std::span<const double> profile, double start, double sigma);

} // namespace rowshift
