#pragma once

#include "app/WindowState.h"
#include "canvas/Canvas.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace rowshift {

// Everything one undo step gives back: the window state, the canvas and
// what the window shows of them (the list and the width-measure caption).
// The images and the list are implicitly shared, so a snapshot of an
// unchanged window costs only the window state.
struct WindowSnapshot {
    WindowState state;
    CanvasSnapshot canvas;
    QStringList listEntries;
    QString widthCaption;
};

// Undo and redo for the window's steps. Before each step the window pushes
// how things were, under the step's name; undo hands that back and keeps
// how things are for redo. The oldest steps are forgotten beyond the
// capacity, so memory stays bounded: each step holds at most an image layer
// and an overlay of its own (1 MiB each at 512 x 512), and nothing for the
// layers it left unchanged.
class UndoHistory {
public:
    static constexpr int DefaultCapacity = 32;

    explicit UndoHistory(int capacity = DefaultCapacity);

    // A new step: `before` is how things were before it. Forgets what
    // could be redone.
    void push(const QString& name, WindowSnapshot before);

    // How things were before the last step, or nothing when there is none;
    // `current` is kept so that redo can bring it back.
    std::optional<WindowSnapshot> undo(WindowSnapshot current);
    // How things were after the step undone last, or nothing.
    std::optional<WindowSnapshot> redo(WindowSnapshot current);

    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    int undoCount() const { return int(m_undo.size()); }
    int redoCount() const { return int(m_redo.size()); }
    int capacity() const { return m_capacity; }
    // The name of the step undo or redo would act on; empty when none.
    QString undoName() const;
    QString redoName() const;

    // The memory the history holds beyond what `current` shares with it:
    // every image buffer counted once, the list entries and the snapshots
    // themselves.
    std::size_t memoryBytes(const WindowSnapshot& current) const;

private:
    struct Step {
        QString name;
        WindowSnapshot snapshot;
    };

    int m_capacity;
    std::deque<Step> m_undo;  // oldest first
    std::vector<Step> m_redo; // the next to redo last
};

} // namespace rowshift
