#pragma once

#include <cstddef>
#include <vector>

namespace rowshift {

// Photon events: where single photons landed on the detector, to a fraction
// of a pixel, in the coordinates of the calibration: x the column (the
// centre of pixel column j at x = j), y the height (the centre of the bottom
// pixel row at y = 0, growing upwards), as find and the shift table count.

// A list of photons as find --events and spectrum --events take it: one x
// and y per photon and, optionally, a weight (a photon counts 1 without).
struct EventList {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> weight; // empty, or one per photon

    std::size_t size() const { return x.size(); }
    bool empty() const { return x.empty(); }
    double weightAt(std::size_t i) const { return weight.empty() ? 1.0 : weight[i]; }

    // Exchanges x and y: for detectors whose dispersion runs along the rows.
    void transpose();
    // Appends another list (weights kept; a list without weights counts 1).
    void append(const EventList& other);
};

// The detector size the events need when none is given: every photon on a
// pixel, so one more than the largest pixel index reached (at least 1).
struct DetectorSize {
    int width = 0;
    int height = 0;
};
DetectorSize detectorSizeOf(const EventList& events);

// One photon found in a frame by centroiding, as centroid writes it.
struct CentroidEvent {
    double x = 0;
    double y = 0;
    int frame = 0;        // counted from 0 over all inputs
    double intensity = 0; // the cluster's summed signal above the bias
};

} // namespace rowshift
