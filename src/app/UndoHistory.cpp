/*
 * Keeps the undo steps in a deque trimmed from the front to the capacity, and the redo steps in a
 * vector. Undo and redo each move one step across, storing the caller's current snapshot under the
 * same name, so the caption follows the step back and forth. memoryBytes estimates what the stored
 * snapshots hold beyond the current one, counting each image buffer and each list once.
 */
#include "app/UndoHistory.h"

#include <algorithm>
#include <set>
#include <utility>

namespace rowshift {

namespace {

// Counts each shared buffer once, by the key that identifies its contents.
class SharedBytes {
public:
    // Marks the current window's buffers as already seen, so images and lists still shared with it
    // add nothing.
    void skip(const QImage& image) {
        if (!image.isNull())
            m_seenImages.insert(image.cacheKey());
    }
    void skip(const QStringList& list) { m_seenLists.insert(list.constData()); }

    // Counts an image only the first time its cacheKey appears; copies that share one buffer have
    // the same key.
    void add(const QImage& image) {
        if (!image.isNull() && m_seenImages.insert(image.cacheKey()).second)
            m_bytes += std::size_t(image.sizeInBytes());
    }
    void add(const QStringList& list) {
        if (list.isEmpty() || !m_seenLists.insert(list.constData()).second)
            return;
        // An estimate: the list's array of QString plus, for each entry, its characters and two
        // pointers of overhead.
        m_bytes += std::size_t(list.capacity()) * sizeof(QString);
        for (const QString& entry : list)
            m_bytes += std::size_t(entry.capacity()) * sizeof(QChar) + 2 * sizeof(void*);
    }
    void add(const WindowSnapshot& snapshot) {
        // sizeof includes WindowState's fixed arrays, so every step costs at least those, whether
        // shared or not.
        m_bytes += sizeof(snapshot) + std::size_t(snapshot.widthCaption.capacity()) * sizeof(QChar);
        add(snapshot.canvas.picture);
        add(snapshot.canvas.imageLayer);
        add(snapshot.canvas.overlay);
        add(snapshot.listEntries);
    }

    std::size_t bytes() const { return m_bytes; }

private:
    std::set<qint64> m_seenImages;
    std::set<const void*> m_seenLists;
    std::size_t m_bytes = 0;
};

} // namespace

// A capacity below 1 becomes 1, so a capacity of 0 still keeps one step.
UndoHistory::UndoHistory(int capacity) : m_capacity(std::max(capacity, 1)) {}

void UndoHistory::push(const QString& name, WindowSnapshot before) {
    m_redo.clear();
    m_undo.push_back({name, std::move(before)});
    // With a capacity of 32, the 33rd push drops the oldest step.
    while (int(m_undo.size()) > m_capacity)
        m_undo.pop_front();
}

std::optional<WindowSnapshot> UndoHistory::undo(WindowSnapshot current) {
    if (m_undo.empty())
        return std::nullopt;
    Step step = std::move(m_undo.back());
    m_undo.pop_back();
    // current is stored under the undone step's name, so redo is captioned by that same step.
    m_redo.push_back({step.name, std::move(current)});
    // step is a local, so its member is moved out explicitly rather than copied.
    return std::move(step.snapshot);
}

std::optional<WindowSnapshot> UndoHistory::redo(WindowSnapshot current) {
    if (m_redo.empty())
        return std::nullopt;
    Step step = std::move(m_redo.back());
    m_redo.pop_back();
    m_undo.push_back({step.name, std::move(current)});
    return std::move(step.snapshot);
}

QString UndoHistory::undoName() const {
    return m_undo.empty() ? QString() : m_undo.back().name;
}

QString UndoHistory::redoName() const {
    return m_redo.empty() ? QString() : m_redo.back().name;
}

std::size_t UndoHistory::memoryBytes(const WindowSnapshot& current) const {
    SharedBytes counted;
    counted.skip(current.canvas.picture);
    counted.skip(current.canvas.imageLayer);
    counted.skip(current.canvas.overlay);
    counted.skip(current.listEntries);
    for (const Step& step : m_undo)
        counted.add(step.snapshot);
    for (const Step& step : m_redo)
        counted.add(step.snapshot);
    return counted.bytes();
}

} // namespace rowshift
