/*
 * Serves a frame already read from memory, only once and only to a visit that starts at its index;
 * takeHeld moves it out and clears it, so every later request, and every other frame, goes to the
 * wrapped sequence.
 */
#include "spectrum/HeldFrameSequence.h"

#include <iterator>

namespace rowshift {

HeldFrameSequence::HeldFrameSequence(FrameSequence& frames, int index, std::optional<Frame> held)
    : m_frames(frames), m_index(index), m_held(std::move(held)) {}

std::optional<Frame> HeldFrameSequence::takeHeld(int first, int last) {
    // Nothing held, a visit starting elsewhere or an empty range leaves the frame held.
    if (!m_held || first != m_index || first > last)
        return std::nullopt;
    std::optional<Frame> frame = std::move(m_held);
    // A moved-from optional still holds a value, so it is reset to mark the frame let go.
    m_held.reset();
    return frame;
}

QString HeldFrameSequence::visitFrames(int first, int last, const FrameVisit& visit) {
    if (const std::optional<Frame> held = takeHeld(first, last)) {
        if (QString stop = visit(*held, first); !stop.isEmpty())
            return stop;
        // Continues from the next frame; when the held one was all, the wrapped sequence is not
        // asked.
        if (++first > last)
            return {};
    }
    return m_frames.visitFrames(first, last, visit);
}

QString HeldFrameSequence::visitBands(int first, int last, std::size_t bandBytes, int margin,
                                      const BandVisit& visit) {
    if (const std::optional<Frame> held = takeHeld(first, last)) {
        if (QString stop = visit(RowBand::wholeFrame(*held), first); !stop.isEmpty())
            return stop;
        if (++first > last)
            return {};
    }
    return m_frames.visitBands(first, last, bandBytes, margin, visit);
}

QString HeldFrameSequence::readFrames(int first, int last, std::vector<Frame>& frames) {
    std::optional<Frame> held = takeHeld(first, last);
    if (!held)
        return m_frames.readFrames(first, last, frames);
    std::vector<Frame> rest;
    // Reads the rest only when the range goes past the held frame; the held frame still comes
    // first when that read fails, with its message returned.
    QString problem = first < last ? m_frames.readFrames(first + 1, last, rest) : QString();
    frames.clear();
    frames.push_back(std::move(*held));
    std::move(rest.begin(), rest.end(), std::back_inserter(frames));
    return problem;
}

} // namespace rowshift
