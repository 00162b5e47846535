#pragma once

#include "frame/Frame.h"
#include "frame/FrameRef.h"
#include "frame/RowBand.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

namespace rowshift {

// The frames of a series as a sum reads them: in order, one at a time,
// numbered by their index in the whole series. Files read one after another,
// a numpy stack, frames a worker opens itself: anything that hands frames
// over in order. A frame (or band) is only valid during its visit.
class FrameSequence {
public:
    virtual ~FrameSequence() = default;

    // What a visit is told: the frame and its index in the series. It returns
    // an empty string to go on, or a message to stop with.
    using FrameVisit = std::function<QString(FrameRef frame, int index)>;
    using BandVisit = std::function<QString(const RowBand& band, int index)>;

    // Visits frames first .. last (inclusive) in order. Empty when all were
    // visited, else the message a visit stopped with or a reader's, which
    // names the input.
    virtual QString visitFrames(int first, int last, const FrameVisit& visit) = 0;

    // Whether visitBands() reads bands of rows apart (each used while it is
    // still in the processor's cache); a sum then takes frames that way
    // where nothing needs them whole.
    virtual bool readsBands() const { return false; }
    // The same a band of about `bandBytes` at a time, each band holding up
    // to `margin` rows more on either side; by default every frame whole, as
    // one band.
    virtual QString visitBands(int first, int last, std::size_t bandBytes, int margin,
                               const BandVisit& visit);

    // Frames first .. last read into `frames` (one each, in order), for a
    // caller that needs several at once; by default copied from a visit.
    virtual QString readFrames(int first, int last, std::vector<Frame>& frames);
};

} // namespace rowshift
