#include "spectrum/DefectSurvey.h"

#include "frame/Frame.h"

#include <algorithm>
#include <vector>

namespace rowshift {

namespace {

bool sameShape(FrameRef a, FrameRef b) {
    return a.width() == b.width() && a.height() == b.height() && a.type() == b.type();
}

} // namespace

DefectSurvey surveyDefects(FrameSequence& frames, int first, int count, const PixelMask* given) {
    DefectSurvey survey;
    // The frames are only valid during their visit: the few surveyed are kept.
    std::vector<Frame> kept;
    const int last = first + std::min(count, DefectSurveyFrames) - 1;
    if (last >= first)
        survey.error = frames.visitFrames(first, last, [&](FrameRef frame, int) {
            // Frames unlike the first are not judged with it: the sum
            // refuses them with its own message.
            if (!kept.empty() && !sameShape(kept.front(), frame))
                return QString();
            Frame copy(frame.width(), frame.height(), frame.type());
            std::copy(frame.bytes().begin(), frame.bytes().end(), copy.bytes().begin());
            kept.push_back(std::move(copy));
            return QString();
        });
    if (!survey.ok())
        return survey;
    if (given && !kept.empty()) {
        survey.maskSizeProblem = maskSizeProblem(*given, kept.front().width(), kept.front().height());
        if (!survey.maskSizeProblem.isEmpty())
            return survey;
    }
    const std::vector<FrameRef> refs(kept.begin(), kept.end());
    survey.mask = seriesDefects(refs, given);
    return survey;
}

} // namespace rowshift
