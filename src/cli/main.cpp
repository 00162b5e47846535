#include "cli/Cli.h"
#include "cli/Console.h"
#include "frame/QtMessageCapture.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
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

// "find --plot" draws text into its figure, and fonts need a
// QGuiApplication; the offscreen platform gives one without a display.
bool drawsText(int argc, char** argv) {
    if (argc < 2 || std::string_view(argv[1]) != "find")
        return false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--plot" || argument.starts_with("--plot=") || argument == "-plot" ||
            argument.starts_with("-plot="))
            return true;
    }
    return false;
}

} // namespace

// No window and no display: QCoreApplication is enough for reading,
// correcting and writing images, so the tool runs on any cluster node.
int main(int argc, char** argv) {
    keepFrameBuffers();
    std::unique_ptr<QCoreApplication> app;
    if (drawsText(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // The platform's start-up remarks (no XDG_RUNTIME_DIR on a cluster
        // node, say) are no business of the user's.
        QtMessageCapture quiet;
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("rowshift-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROWSHIFT_VERSION));
    Console console;
    return runCli(QCoreApplication::arguments(), console);
}
