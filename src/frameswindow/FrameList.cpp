/*
 * Maps a flat frame index onto an input and a frame within it, using the per-input counts gathered
 * by opening each input once. FrameReader keeps one source open and reopens only when a read moves
 * to another input, so reading in order stays cheap.
 */
#include "frameswindow/FrameList.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace rowshift {

// Subtracts each input's count until the index falls inside one. With counts {3, 5}, index 4 gives
// (1, 1). An index past the end gives (-1, -1).
std::pair<int, int> FrameList::placeOf(int index) const {
    for (int input = 0; input < int(frameCounts.size()); ++input) {
        if (index < frameCounts[std::size_t(input)])
            return {input, index};
        index -= frameCounts[std::size_t(input)];
    }
    return {-1, -1};
}

QString FrameList::frameName(int index) const {
    const auto [input, frame] = placeOf(index);
    if (input < 0)
        return {};
    const QString name = QFileInfo(inputs[input]).fileName();
    const int count = frameCounts[std::size_t(input)];
    // Frames are numbered from 1 in the text. An input holding a single frame is named by its file
    // alone.
    return count > 1 ? QStringLiteral("%1, frame %2 of %3").arg(name).arg(frame + 1).arg(count)
                     : name;
}

// Stops at the first input that fails to open and returns an empty list with that input's error.
FrameListOpen openFrameList(const QStringList& inputs) {
    FrameListOpen result;
    for (const QString& input : inputs) {
        const OpenedFrameSource opened = openFrameSource(input, ColourImages::Grey);
        if (!opened.ok())
            return {{}, opened.error};
        const int count = opened.source->frameCount();
        // Checked before adding, so total + count cannot overflow int.
        if (count > std::numeric_limits<int>::max() - result.list.total)
            return {{},
                    QStringLiteral("\"%1\": the inputs hold more frames than can be counted.")
                        .arg(QDir::toNativeSeparators(input))};
        result.list.inputs << input;
        result.list.frameCounts.push_back(count);
        result.list.total += count;
    }
    // A list of inputs that hold no frames at all is an error, though the list is still returned.
    if (result.list.total == 0)
        result.error = QStringLiteral("No frames to show.");
    return result;
}

FrameRead FrameReader::read(int index) {
    const auto [input, frame] = m_list.placeOf(index);
    if (input < 0)
        return {{}, QStringLiteral("There is no frame %1.").arg(index)};
    if (input != m_openInput) {
        // The old source is dropped and m_openInput cleared before reopening. If the reopen fails,
        // no source is left open and the next read tries again.
        m_source.reset();
        m_openInput = -1;
        OpenedFrameSource opened = openFrameSource(m_list.inputs[input], ColourImages::Grey);
        if (!opened.ok())
            return {{}, opened.error};
        m_source = std::move(opened.source);
        m_openInput = input;
    }
    return m_source->read(frame);
}

} // namespace rowshift
