#pragma once

#include "events/EventList.h"
#include "find/CurvatureFinder.h"
#include "find/PhotonFit.h"

#include <optional>

namespace rowshift {

// The curvature of a line fitted to the photons themselves (fitCurveToPoints:
// a search over straight tilts, then a robust photon-weighted fit near the
// line, its order by five-fold cross-validation, the lowest within one
// standard error of the best).

// Photon lists rarely hold enough photons to support more.
constexpr int MaxEventOrder = MaxPointFitOrder;

struct EventFindOptions {
    std::optional<SampleRange> columns; // where the line is searched; all by default
    std::optional<SampleRange> rows;    // the heights fitted; all by default
    std::optional<int> order;           // 0..MaxEventOrder; by cross-validation when absent
    int width = 0;                      // of the detector; 0: from the events
    int height = 0;
    // The events' x and y were swapped when read (a line running left to
    // right): the calibration remembers it, so that a spectrum of events
    // swaps them again.
    bool swapped = false;
};

// The curvature as find reports it for frames: the calibration (Legendre
// basis over the heights fitted, a vertical reference line through the
// curve's leftmost point, zero rule Minimum), the trace as the photons'
// mean position in 16 bands of height, the orders compared (rms: the
// photons' robust scatter about the fit; aicc: the cross-validation score),
// and the FWHM of the photons' column histogram before and after the
// correction. Refuses too few photons, or a line that does not stand out.
FindResult findCurvatureFromEvents(const EventList& events, const EventFindOptions& options);

} // namespace rowshift
