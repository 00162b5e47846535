#pragma once

#include "frame/FrameRef.h"

namespace rowshift {

// A band of rows of a frame, for work that takes a frame a band at a time
// while the band is still in the processor's cache. `rows` holds frame rows
// firstRow .. firstRow + rows.height() - 1; the band stands for rows
// from .. to - 1 of a frame `frameHeight` rows high. The rows it holds beyond
// those (a few on either side, where the frame has them) are there for work
// that looks at a row's neighbours. A frame's first band has from 0, its
// last to == frameHeight.
struct RowBand {
    FrameRef rows;
    int firstRow = 0;
    int from = 0;
    int to = 0;
    int frameHeight = 0;

    // The whole frame as one band.
    static RowBand wholeFrame(FrameRef frame) {
        return {frame, 0, 0, frame.height(), frame.height()};
    }
};

} // namespace rowshift
