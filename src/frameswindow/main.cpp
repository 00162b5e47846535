#include "dialogs/QtDialogs.h"
#include "frameswindow/FramesWindow.h"

#include <QApplication>
#include <QStringList>

using namespace rowshift;

// rowshift-frames [FILE...]: the window for detector frames; several files
// open as one series.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rowshift-frames"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.rowshift.rowshift-frames"));
    QtDialogs dialogs;
    FramesWindow window(dialogs);
    dialogs.setParent(&window);
    window.show();
    const QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty())
        window.openInputs(files);
    return app.exec();
}
