// Makes the README's picture of the frames window: a real frame opened,
// its curvature found, shown straightened, with the spectrum below. Run it
// through scripts/make-screenshots.sh, which starts it under Xvfb so that
// the window is a real one.

#include "dialogs/Dialogs.h"
#include "frameswindow/FramesWindow.h"
#include "frameswindow/SidePanel.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSpinBox>

#include <cstdio>
#include <cstdlib>

using namespace rowshift;

namespace {

// Any question ends the run: the picture is made without one.
class NoDialogs : public Dialogs {
public:
    QString openFileName(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&) override { return {}; }
    void warning(const QString& title, const QString& text) override {
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        std::exit(1);
    }
};

void waitWhileBusy(const FramesWindow& window) {
    QElapsedTimer timer;
    timer.start();
    while (window.isBusy() && timer.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) {
        std::fprintf(stderr, "usage: %s FRAME OUT.png [BIN]\n", argv[0]);
        return 2;
    }
    NoDialogs dialogs;
    FramesWindow window(dialogs);
    window.resize(1280, 900);
    window.show();
    if (!window.openInputs({args[1]}))
        return 1;
    if (args.size() == 4)
        window.sidePanel()->bin->setValue(args[3].toInt());
    window.ToolsFind->trigger();
    waitWhileBusy(window);
    window.ViewStraightened->trigger();
    waitWhileBusy(window);
    QApplication::processEvents();
    if (!window.grab().toImage().save(args[2]))
        return 1;
    return 0;
}
