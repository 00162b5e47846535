#pragma once

#include "spectrum/FrameSequence.h"

#include <optional>

namespace rowshift {

// A sequence one of whose frames has been read whole already (the first, by
// the defect survey): that frame is visited from memory the first time it
// is asked for, and then let go; every other frame, and that one again, is
// read by the sequence this one stands in front of.
class HeldFrameSequence final : public FrameSequence {
public:
    // Holds `held` (none: holds nothing) as frame `index` of `frames`.
    HeldFrameSequence(FrameSequence& frames, int index, std::optional<Frame> held);

    QString visitFrames(int first, int last, const FrameVisit& visit) override;
    bool readsBands() const override { return m_frames.readsBands(); }
    QString visitBands(int first, int last, std::size_t bandBytes, int margin,
                       const BandVisit& visit) override;
    QString readFrames(int first, int last, std::vector<Frame>& frames) override;

private:
    // The held frame, when a visit from `first` to `last` starts with it.
    std::optional<Frame> takeHeld(int first, int last);

    FrameSequence& m_frames;
    int m_index;
    std::optional<Frame> m_held;
};

} // namespace rowshift
