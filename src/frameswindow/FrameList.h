#pragma once

#include "frame/FrameSource.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace rowshift {

// The frames the window steps through: every frame of every input, in the
// order the inputs were given. A plain value (inputs and frame counts), so
// a copy can be handed to a worker thread; FrameReader reads from it with
// one input open at a time, so a long series costs the memory of a frame.
struct FrameList {
    QStringList inputs;
    std::vector<int> frameCounts; // one per input
    int total = 0;

    // The input holding frame `index`, and the frame's index within it.
    std::pair<int, int> placeOf(int index) const;
    // "file" or "file, frame 3 of 200", for the title and messages.
    QString frameName(int index) const;
};

struct FrameListOpen {
    FrameList list;
    QString error; // names the input that could not be opened

    bool ok() const { return error.isEmpty(); }
};

// Opens every input once to count its frames.
FrameListOpen openFrameList(const QStringList& inputs);

class FrameReader {
public:
    explicit FrameReader(FrameList list) : m_list(std::move(list)) {}
    const FrameList& list() const { return m_list; }
    // Frame `index` of the list; its input stays open for the next read.
    FrameRead read(int index);

private:
    FrameList m_list;
    int m_openInput = -1;
    std::unique_ptr<FrameSource> m_source;
};

} // namespace rowshift
