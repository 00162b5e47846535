#include "cli/Cli.h"
#include "cli/Console.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

#ifdef __GLIBC__
#include <malloc.h>

using namespace rowshift;
#endif

namespace {

// Every frame takes a few buffers of about a megabyte (the decoded image,
// the canvas, the encoded file) and gives them back. By default glibc
// returns such buffers to the system at once, and the next frame faults the
// same memory in again page by page: that made a series three to four
// times slower than keeping it. A few megabytes per thread stay reserved.
void keepFrameBuffers() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
#endif
}

// Whether the command line asks for a plot: drawing text needs fonts, which
// only a QGuiApplication provides.
bool drawsPlots(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--plot" || QByteArray(argv[i]).startsWith("--plot="))
            return true;
    return false;
}

// Qt's own warnings (a missing font folder, say) are not the tool's to show.
void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "rowshift-cli: %s\n", qPrintable(text));
}

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    if (!drawsPlots(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
    // The offscreen platform needs no display, so plots are drawn on any
    // cluster node too.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietQtMessages);
    return std::make_unique<QGuiApplication>(argc, argv);
}

} // namespace

// No window and no display: QCoreApplication is enough for reading,
// correcting and writing images, so the tool runs on any cluster node.
int main(int argc, char** argv) {
    keepFrameBuffers();
    const std::unique_ptr<QCoreApplication> app = makeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rowshift-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROWSHIFT_VERSION));
    Console console;
    return runCli(QCoreApplication::arguments(), console);
}
