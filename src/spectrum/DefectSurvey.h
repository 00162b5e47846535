#pragma once

#include "defects/DefectSearch.h"
#include "frame/Frame.h"
#include "frame/PixelMask.h"
#include "spectrum/FrameSequence.h"

#include <QString>

#include <optional>

namespace rowshift {

// The pixels a series counts for nothing, found before it is summed: its
// first DefectSurveyFrames frames (`first` onwards, of `count`) read in one
// pass and judged together by seriesDefects, with the mask the user gave.
struct DefectSurvey {
    DetectorMask mask;
    QString error;           // a reader's message, naming the input
    QString maskSizeProblem; // the given mask is not of the frames' size
    // The first frame as the survey read it, whole, for a sum to take
    // rather than read again (HeldFrameSequence).
    std::optional<Frame> firstFrame;
    bool ok() const { return error.isEmpty() && maskSizeProblem.isEmpty(); }
};

DefectSurvey surveyDefects(FrameSequence& frames, int first, int count, const PixelMask* given);

} // namespace rowshift
