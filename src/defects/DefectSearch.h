#pragma once

#include "defects/FrameLevels.h"
#include "frame/FrameRef.h"
#include "frame/PixelMask.h"

#include <span>

namespace rowshift {

// The detector's defects, found in its frames by what no light can make: a
// spectral line is as wide as the instrument makes it and runs over many
// rows, so a single pixel (or a column one pixel wide) far above its
// neighbours is the detector's, and so are the codes counting detectors
// write and values at the very top of a sample type. Every threshold is in
// the frame's own units (FrameLevels), never a count fixed in advance.

// How many noise units above its neighbours a pixel must stand to be
// called a defect: at 6 a frame of millions of pixels of pure noise has
// none.
constexpr double DefectThreshold = 6;

// The narrowest line an instrument makes, as the FWHM of its profile in
// pixels. A pixel whose neighbours hold less than (F - 1) / F of its excess
// above the background, F this width, makes a profile narrower than that
// (linear interpolation between the pixel and its neighbours), so it is no
// line.
constexpr double NarrowestLineFwhm = 1.2;
// The excess of a pixel over its brightest neighbour's that no line reaches:
// F / (F - 1), 6 for F = 1.2.
constexpr double NarrowContrast = NarrowestLineFwhm / (NarrowestLineFwhm - 1);

// Masks in `mask` (the frame's size) the pixels whose value says they hold
// no measurement: NaN and infinities; on a frame of counts (whole numbers
// whose only negative values are -1 and -2, the codes counting detectors
// write for gaps and bad pixels), its negative values; and values in the
// top 1/256 of a 16- or 32-bit integer type (saturated, or a small negative
// number wrapped around), unless the frame's own background lies there (a
// white picture). 8-bit frames are pictures, whose white is 255.
void markValueDefects(FrameRef frame, PixelMask& mask);

// Masks whole columns that stand far above or below both neighbours in most
// rows (the median of each column over the rows), with a profile narrower
// than any line: hot and dead columns. Pixels masked already take no part.
void markDeviantColumns(FrameRef frame, const FrameLevels& levels, PixelMask& mask);

// Which single pixels count as defects.
enum class IsolatedRule {
    // In one frame alone: far above all four neighbours by DefectThreshold
    // noise units, narrower than any line both along and across, and above
    // anything the light of the frame makes (the brightest level two
    // neighbouring pixels reach together): a single photon of a sparse
    // frame is one pixel too, but never brighter than the line.
    AboveTheLight,
    // The first two alone: for pixels that must also show in the same place
    // in other frames.
    NarrowAndFar,
};

// Masks, for `why`, the single pixels far above all their neighbours by the
// rule. Masked neighbours take no part.
void markIsolatedPixels(FrameRef frame, const FrameLevels& levels, IsolatedRule rule,
                        MaskReason why, PixelMask& mask);

// The defects of one frame, judged by the frame alone (as find sees it):
// the given mask (or none), then the values, the columns and the single
// pixels above the light.
PixelMask frameDefects(FrameRef frame, const PixelMask* given = nullptr);

// The defects a series shows in the same place, judged on its first frames
// (each of `frames`, of one size): the given mask, the hot and dead columns
// of the first frame, and single pixels far above their neighbours in every
// one of the frames (Persistent); with one frame, those above its light
// (Isolated). Values are each frame's own (markValueDefects).
PixelMask seriesDefects(std::span<const FrameRef> frames, const PixelMask* given = nullptr);

// How many of a series' first frames seriesDefects looks at.
constexpr int DefectSurveyFrames = 3;

} // namespace rowshift
