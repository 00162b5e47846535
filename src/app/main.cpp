/*
 * Starts the Qt application, builds the main window around a QtDialogs object, then makes the
 * window the dialogs' parent, shows it and runs the event loop.
 */
#include "app/MainWindow.h"
#include "dialogs/QtDialogs.h"

#include <QApplication>

using namespace rowshift;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("rowshift"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.rowshift.rowshift"));
    QtDialogs dialogs;
    MainWindow window(dialogs);
    dialogs.setParent(&window);
    window.show();
    return app.exec();
}
