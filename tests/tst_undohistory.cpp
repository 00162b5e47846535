// The undo history on its own: the order of steps, their names, the cap,
// and the memory it holds.

#include "TestMain.h"

#include "app/UndoHistory.h"

using namespace rowshift;

namespace {

// A snapshot told apart by its first point; `layer` is its image layer.
WindowSnapshot snapshotWith(float x, const QImage& layer = QImage()) {
    WindowSnapshot snapshot;
    snapshot.state.Px[0] = x;
    snapshot.canvas.imageLayer = layer;
    return snapshot;
}

QImage layerOf(QRgb colour) {
    QImage image(512, 512, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class UndoHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void undoesAndRedoesInOrder() {
        UndoHistory history;
        QVERIFY(!history.canUndo() && !history.canRedo());
        QCOMPARE(history.undoName(), QString());
        QVERIFY(!history.undo(snapshotWith(9)));

        // Steps "one" (0 -> 1) and "two" (1 -> 2); the window now shows 2.
        history.push(QStringLiteral("one"), snapshotWith(0));
        history.push(QStringLiteral("two"), snapshotWith(1));
        QCOMPARE(history.undoName(), QStringLiteral("two"));

        auto back = history.undo(snapshotWith(2));
        QCOMPARE(back->state.Px[0], 1.0f);
        QCOMPARE(history.undoName(), QStringLiteral("one"));
        QCOMPARE(history.redoName(), QStringLiteral("two"));
        back = history.undo(snapshotWith(1));
        QCOMPARE(back->state.Px[0], 0.0f);
        QVERIFY(!history.canUndo());

        auto forward = history.redo(snapshotWith(0));
        QCOMPARE(forward->state.Px[0], 1.0f);
        forward = history.redo(snapshotWith(1));
        QCOMPARE(forward->state.Px[0], 2.0f);
        QVERIFY(!history.canRedo());
        QCOMPARE(history.undoName(), QStringLiteral("two"));
    }

    void aNewStepForgetsWhatCouldBeRedone() {
        UndoHistory history;
        history.push(QStringLiteral("one"), snapshotWith(0));
        QVERIFY(history.undo(snapshotWith(1)));
        QVERIFY(history.canRedo());
        history.push(QStringLiteral("other"), snapshotWith(0));
        QVERIFY(!history.canRedo());
        QCOMPARE(history.undoName(), QStringLiteral("other"));
    }

    void keepsTheNewestStepsUpToItsCapacity() {
        UndoHistory history;
        QVERIFY(history.capacity() >= 20);
        const int steps = history.capacity() + 10;
        for (int i = 0; i < steps; ++i)
            history.push(QString::number(i), snapshotWith(float(i)));
        QCOMPARE(history.undoCount(), history.capacity());
        float oldest = -1;
        std::optional<WindowSnapshot> back;
        while ((back = history.undo(snapshotWith(-1))))
            oldest = back->state.Px[0];
        QCOMPARE(oldest, float(steps - history.capacity()));
    }

    // Layers shared between steps, or with the window, are counted once or
    // not at all; a full history of distinct layers stays at its cap.
    void memoryCountsEachLayerOnce() {
        UndoHistory history;
        const QImage shown = layerOf(qRgb(1, 2, 3));
        const WindowSnapshot current = snapshotWith(0, shown);
        const std::size_t empty = history.memoryBytes(current);
        QCOMPARE(empty, std::size_t(0));

        history.push(QStringLiteral("same layer"), snapshotWith(1, shown));
        history.push(QStringLiteral("same layer"), snapshotWith(2, shown));
        const std::size_t shared = history.memoryBytes(current);
        QVERIFY(shared < 64 * 1024); // two window states, no pixels

        for (int i = 0; i < 3 * history.capacity(); ++i)
            history.push(QStringLiteral("new layer"), snapshotWith(3, layerOf(qRgb(i, 0, 0))));
        const std::size_t full = history.memoryBytes(current);
        const std::size_t layer = std::size_t(shown.sizeInBytes());
        QVERIFY(full >= std::size_t(history.capacity()) * layer);
        QVERIFY(full < std::size_t(history.capacity()) * (layer + 64 * 1024));
    }
};

ROWSHIFT_TEST_MAIN(UndoHistoryTest)
#include "tst_undohistory.moc"
