#include "spectrum/FrameSequence.h"

namespace rowshift {

QString FrameSequence::visitBands(int first, int last, std::size_t, int, const BandVisit& visit) {
    return visitFrames(first, last, [&visit](FrameRef frame, int index) {
        return visit(RowBand::wholeFrame(frame), index);
    });
}

} // namespace rowshift
