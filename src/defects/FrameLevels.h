#pragma once

#include "frame/FrameRef.h"
#include "frame/PixelMask.h"

namespace rowshift {

// The levels and the noise of a frame, as the frame itself shows them, so
// that "far above its neighbours" means the same on a photon-counting frame
// (counts are photons, most pixels 0), a CCD (a bias of hundreds, a few
// counts of read noise, tens of counts per photon) and a float frame in any
// unit: no count is fixed in advance.
struct FrameLevels {
    double background = 0; // the median of the good pixels
    // The noise of the background: the robust spread of the differences
    // between vertically adjacent good pixels, divided by sqrt 2.
    double readNoise = 0;
    // Counts per quantum of light: how the variance grows with the level
    // (Poisson in quanta). Measured on blocks of 8 x 8 pixels lit above the
    // background, from the differences down their columns (a line runs down
    // them, so they leave its profile out); 1 for whole-number frames and 0
    // for others where no block is lit.
    double gain = 0;
    // The smallest step a sample takes: 1 for frames of whole numbers, 0
    // for others.
    double quantum = 0;

    // One noise unit at `level`: read noise and Poisson in the level above
    // the background, and never less than one quantum of light (a single
    // photon in a sparse frame is no outlier).
    double noiseAt(double level) const;
};

// The levels of a frame's good pixels (those `masked` does not mask).
FrameLevels frameLevels(FrameRef frame, const PixelMask& masked);

} // namespace rowshift
