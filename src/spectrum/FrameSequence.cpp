/*
 * The default band visit and frame copy, both built on the subclass's visitFrames.
 */
#include "spectrum/FrameSequence.h"

#include <algorithm>

namespace rowshift {

// bandBytes and margin are ignored: each frame is handed over whole, as one band.
QString FrameSequence::visitBands(int first, int last, std::size_t, int, const BandVisit& visit) {
    return visitFrames(first, last, [&visit](FrameRef frame, int index) {
        return visit(RowBand::wholeFrame(frame), index);
    });
}

QString FrameSequence::readFrames(int first, int last, std::vector<Frame>& frames) {
    // Cleared first, so after a reader's failure it holds only the frames copied before it.
    frames.clear();
    return visitFrames(first, last, [&frames](FrameRef frame, int) {
        Frame& copy = frames.emplace_back(frame.width(), frame.height(), frame.type());
        std::copy(frame.bytes().begin(), frame.bytes().end(), copy.bytes().begin());
        return QString();
    });
}

} // namespace rowshift
