#pragma once

#include "frame/FrameSource.h"

#include <QString>

#include <cstring>
#include <vector>

namespace rowshift {

// Why the bands of rows a source reads differ from the rows of its frames
// read whole; empty when every band is the very bytes. Bands of 1, 2, 3 and
// 7 rows and of whole frames, overlapping as a reader's margins make them,
// every frame in turn, then frame 0 again after the last (a reader that
// keeps what it decoded must not hand out another frame's rows).
inline QString rowBandsDifferFromFrames(FrameSource& source) {
    const std::optional<FrameShape> shape = source.shapeOfRowBands();
    if (!shape)
        return QStringLiteral("the source reads no bands");
    std::vector<Frame> frames;
    for (int f = 0; f < source.frameCount(); ++f) {
        FrameRead read = source.read(f);
        if (!read.ok())
            return read.error;
        frames.push_back(std::move(read.frame));
    }
    std::vector<int> order;
    for (int f = 0; f < source.frameCount(); ++f)
        order.push_back(f);
    order.push_back(0);
    for (int height : {1, 2, 3, 7, shape->height}) {
        const int rows = std::min(height, shape->height);
        Frame band(shape->width, rows, shape->type);
        for (int f : order)
            for (int first = 0; first + rows <= shape->height; first += std::max(1, rows - 2)) {
                if (QString error = source.readRowBand(f, first, band); !error.isEmpty())
                    return error;
                const Frame& frame = frames[std::size_t(f)];
                if (std::memcmp(band.bytes().data(),
                                frame.bytes().data() + std::size_t(first) * frame.rowBytes(),
                                band.bytes().size()) != 0)
                    return QStringLiteral("frame %1, rows %2 to %3 differ")
                        .arg(f)
                        .arg(first)
                        .arg(first + rows - 1);
            }
    }
    return {};
}

} // namespace rowshift
