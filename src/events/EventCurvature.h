#pragma once

#include "events/EventList.h"
#include "find/CurvatureFinder.h"

#include <optional>

// The curvature of a line fitted to the photons themselves: no frame, no
// bands of rows, every photon one measurement of where the line lies at its
// own height. The line is first found by a global search over straight
// tilts (the tilt and column that gather the most photons into one column),
// then a polynomial x(y) is fitted to the photons near it, photon-weighted
// and robust (Tukey's biweight on the residuals, so that the background's
// photons and the line's far wings count little), in a window that closes in
// on the line round by round.
//
// The order is chosen by five-fold cross-validation over the photons: each
// order is fitted to four fifths and scored by the biweight loss of the
// fifth left out; the lowest order whose score lies within one standard
// error of the best is taken, as a higher order must predict photons it has
// not seen better, not merely follow those it has.

// Photon lists rarely hold enough photons to support more.
constexpr int MaxEventOrder = 4;
// Folds of the cross-validation.
constexpr int CrossValidationFolds = 5;

struct EventFindOptions {
    std::optional<SampleRange> columns; // where the line is searched; all by default
    std::optional<SampleRange> rows;    // the heights fitted; all by default
    std::optional<int> order;           // 0..MaxEventOrder; by cross-validation when absent
    int width = 0;                      // of the detector; 0: from the events
    int height = 0;
};

// The curvature as find reports it for frames: the calibration (Legendre
// basis over the heights fitted, a vertical reference line through the
// curve's leftmost point, zero rule Minimum), the trace as the photons'
// mean position in 16 bands of height, the orders compared (rms: the
// photons' robust scatter about the fit; aicc: the cross-validation score),
// and the FWHM of the photons' column histogram before and after the
// correction. Refuses too few photons, or a line that does not stand out.
FindResult findCurvatureFromEvents(const EventList& events, const EventFindOptions& options);
