// The undo history's memory and speed in the real window: an example is
// loaded (the first argument), then 200 steps go through the window's own
// controls, over and over: Find points, CALCULATE(LSM), CORRECT, Vertical
// Average, a drag of a point, and LOAD again. After each step the history's
// own count of what it holds (every image buffer once, the list entries,
// the snapshots); at the end 32 undos and 32 redos are timed beside one
// CORRECT. Prints key=value lines for bench/undo_report.py.
#include "BenchWindow.h"
#include "app/CanvasView.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QTextStream>

#include <algorithm>
#include <unistd.h>

using namespace rowshift;

namespace {

int fail(const QString& message) {
    QTextStream(stderr) << "bench_undo: " << message << '\n';
    return 1;
}

// Resident memory of this process, bytes.
long long residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// Press on point `index`, two moves, release: one drag.
void drag(MainWindow& window, QWidget* view, int index, double dx) {
    const CanvasScale& scale = window.canvas().scale();
    const float x = window.state().Px[std::size_t(index)];
    const float y = window.state().Py[std::size_t(index)];
    auto send = [&](QEvent::Type type, double logicalX) {
        const QPointF local(*scale.column(std::clamp(logicalX, 0.0, 511.0)) + CanvasView::Border,
                            *scale.row(y) + CanvasView::Border);
        QMouseEvent event(type, local, view->mapToGlobal(local), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, x);
    send(QEvent::MouseMove, x + dx / 2);
    send(QEvent::MouseMove, x + dx);
    send(QEvent::MouseButtonRelease, x + dx);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2)
        return fail(QStringLiteral("usage: bench_undo IMAGE"));
    const QString image = arguments.at(1);

    bench::ScriptedDialogs dialogs;
    MainWindow window(dialogs);
    QWidget* view = window.findChild<QWidget*>(QStringLiteral("Picture1"));
    dialogs.fileAnswers = {image};
    if (!bench::trigger(window, "ImageLoad") || dialogs.warnings)
        return fail(QStringLiteral("LOAD failed"));
    const long long residentBefore = residentBytes();

    constexpr int Steps = 200;
    std::size_t peak = 0;
    long long peakResident = 0;
    for (int step = 0; step < Steps; ++step) {
        switch (step % 6) {
        case 0:
            bench::trigger(window, "ToolsFindPoints");
            break;
        case 1:
            bench::click(window, "Command1");
            break;
        case 2:
            bench::click(window, "Command4");
            break;
        case 3:
            bench::click(window, "Command3");
            break;
        case 4:
            drag(window, view, 2 + step % 8, step % 2 ? 5.0 : -5.0);
            break;
        case 5:
            dialogs.fileAnswers = {image};
            bench::trigger(window, "ImageLoad");
            break;
        }
        peak = std::max(peak, window.historyBytes());
        peakResident = std::max(peakResident, residentBytes());
    }
    if (dialogs.warnings)
        return fail(QStringLiteral("%1 warnings during the steps").arg(dialogs.warnings));

    const int steps = window.history().undoCount();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < steps; ++i)
        bench::trigger(window, "ToolsUndo");
    const double undoMs = double(timer.nsecsElapsed()) / 1e6 / steps;
    timer.restart();
    for (int i = 0; i < steps; ++i)
        bench::trigger(window, "ToolsRedo");
    const double redoMs = double(timer.nsecsElapsed()) / 1e6 / steps;
    timer.restart();
    constexpr int Corrects = 20;
    for (int i = 0; i < Corrects; ++i)
        bench::click(window, "Command4");
    const double correctMs = double(timer.nsecsElapsed()) / 1e6 / Corrects;

    const QImage& layer = window.canvas().imageLayer();
    QTextStream out(stdout);
    out << "steps=" << Steps << '\n'
        << "capacity=" << window.history().capacity() << '\n'
        << "kept=" << steps << '\n'
        << "layer_bytes=" << layer.sizeInBytes() << '\n'
        << "history_peak_bytes=" << peak << '\n'
        << "history_end_bytes=" << window.historyBytes() << '\n'
        << "resident_before_bytes=" << residentBefore << '\n'
        << "resident_peak_bytes=" << peakResident << '\n'
        << "undo_ms=" << undoMs << '\n'
        << "redo_ms=" << redoMs << '\n'
        << "correct_ms=" << correctMs << '\n';
    return 0;
}
