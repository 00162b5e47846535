#include "spectrum/DefectSurvey.h"

#include "frame/Frame.h"

#include <future>
#include <vector>

namespace rowshift {

DefectSurvey surveyDefects(FrameSequence& frames, int first, int count, const PixelMask* given) {
    DefectSurvey survey;
    const int last = first + std::min(count, DefectSurveyFrames) - 1;
    if (last < first) {
        survey.mask = seriesDefects({}, given);
        return survey;
    }
    // The first frame is read alone and judged while the others are read.
    std::vector<Frame> kept;
    survey.error = frames.readFrames(first, first, kept);
    if (!survey.ok())
        return survey;
    if (given) {
        survey.maskSizeProblem =
            maskSizeProblem(*given, kept.front().width(), kept.front().height());
        if (!survey.maskSizeProblem.isEmpty())
            return survey;
    }
    std::vector<Frame> later;
    std::future<QString> reading;
    if (last > first)
        reading = std::async(std::launch::async | std::launch::deferred,
                             [&] { return frames.readFrames(first + 1, last, later); });
    const FirstFrameJudgement judgement = judgeFirstFrame(kept.front(), given);
    if (reading.valid())
        survey.error = reading.get();
    if (!survey.ok())
        return survey;
    // Frames unlike the first are left out of the survey (seriesDefects);
    // the sum refuses them with its own message.
    std::vector<FrameRef> refs{kept.front()};
    refs.insert(refs.end(), later.begin(), later.end());
    survey.mask = seriesDefects(judgement, refs);
    survey.firstFrame = std::move(kept.front());
    return survey;
}

} // namespace rowshift
