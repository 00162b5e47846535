#pragma once

#include "defects/FrameLevels.h"
#include "frame/FrameRef.h"
#include "frame/PixelMask.h"

#include <cmath>
#include <optional>
#include <span>
#include <type_traits>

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

// The values that say a pixel holds no measurement, whatever its
// neighbours: NaN and infinities always; -1 and -2 on a detector that counts
// (whole numbers whose only negative values are those, the codes counting
// detectors write for gaps and bad pixels); and values in the top 1/256 of
// a 16- or 32-bit integer type (saturated, or a small negative number
// wrapped around), unless the frame's own background lies there (a white
// picture). 8-bit frames are pictures, whose white is 255. A series is
// judged by the rules its first frame sets, so that every frame (and every
// band of rows of one) is judged alike.
struct ValueRules {
    bool sentinels = false;        // -1 and -2 are a counting detector's codes
    std::optional<double> topFrom; // values from here up are saturated or wrapped around
};

// The rules a frame's values set.
ValueRules valueRulesOf(FrameRef frame);

// Why `value` holds no measurement by the rules; None when it may.
template <class T> MaskReason valueDefect(T value, const ValueRules& rules) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value))
            return MaskReason::NotANumber;
    }
    if constexpr (std::is_signed_v<T>) {
        if (rules.sentinels && (value == T(-1) || value == T(-2)))
            return MaskReason::Sentinel;
    }
    if (rules.topFrom && double(value) >= *rules.topFrom)
        return MaskReason::TopOfType;
    return MaskReason::None;
}

// Whether any sample of a row holds no measurement by the rules: a quick
// look for callers that pass every row of a series.
template <class T> bool anyValueDefect(std::span<const T> row, const ValueRules& rules);

// Masks in `mask` (the frame's size) the pixels whose values hold no
// measurement by the rules (by the frame's own without them).
void markValueDefects(FrameRef frame, const ValueRules& rules, PixelMask& mask);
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

// What a series' frames count for nothing: the same pixels in every frame,
// and each frame's own values by the series' rules.
struct DetectorMask {
    PixelMask pixels;
    ValueRules values;
};

// The defects a series shows in the same place, judged on its first frames
// (those of `frames` of the first one's size and type; others are left
// out): the given mask, the hot and dead columns
// of the first frame, and single pixels far above their neighbours in every
// one of the frames (Persistent); with one frame, those above its light
// (Isolated). The value rules are the first frame's.
DetectorMask seriesDefects(std::span<const FrameRef> frames, const PixelMask* given = nullptr);

// The same in two steps, for a caller that reads the later frames while the
// first is judged: what the first frame alone tells (the given mask, its
// values and columns, its levels), then the series judged with it (`frames`
// starting with that first frame).
struct FirstFrameJudgement {
    int width = 0, height = 0;
    SampleType type = SampleType::UInt8;
    ValueRules values;
    PixelMask given;  // of the frame's size, with the given mask in it
    PixelMask judged; // given, and the first frame's values and columns
    FrameLevels levels;
};
FirstFrameJudgement judgeFirstFrame(FrameRef first, const PixelMask* given = nullptr);
DetectorMask seriesDefects(const FirstFrameJudgement& first, std::span<const FrameRef> frames);

// How many of a series' first frames seriesDefects looks at.
constexpr int DefectSurveyFrames = 3;

} // namespace rowshift
