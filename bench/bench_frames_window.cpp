// The frames window on a 2048 x 2048 uint16 frame: opening a file and
// painting it for the first time, and stepping from one frame of a stack to
// the next (read, display, column sums, paint). Beside them, reading the
// frame alone, the least any of it costs. bench/frames_window/ writes the
// section of docs/performance.md.

#include "dialogs/Dialogs.h"
#include "frame/FrameSource.h"
#include "frame/FrameWriter.h"
#include "frameswindow/FrameView.h"
#include "frameswindow/FramesWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

using namespace rowshift;

namespace {

constexpr int Side = 2048;
constexpr int StackFrames = 8;

class SilentDialogs : public Dialogs {
public:
    QString openFileName(const QString&, const QString&) override { return {}; }
    QString saveFileName(const QString&, const QString&) override { return {}; }
    void warning(const QString&, const QString& text) override { qFatal("%s", qPrintable(text)); }
};

// A CCD-like frame: a bias of about 170 counts, read noise and a curved
// bright line, different in every frame of the stack.
Frame benchFrame(unsigned seed) {
    Frame frame(Side, Side, SampleType::UInt16);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(170, 2);
    for (int y = 0; y < Side; ++y) {
        const double centre = 900 + 40 * std::pow((y - 1024) / 1024.0, 2) + seed;
        auto row = frame.row<std::uint16_t>(y);
        for (int x = 0; x < Side; ++x)
            row[std::size_t(x)] = std::uint16_t(
                noise(random) + 120 * std::exp(-0.5 * std::pow((x - centre) / 2.0, 2)));
    }
    return frame;
}

struct Files {
    QTemporaryDir dir;
    QString single, stack;
    Files() {
        std::vector<Frame> frames;
        for (int i = 0; i < StackFrames; ++i)
            frames.push_back(benchFrame(unsigned(i)));
        single = dir.filePath(QStringLiteral("frame.tif"));
        stack = dir.filePath(QStringLiteral("stack.tif"));
        if (!writeTiffFrames(single, std::span(frames).first(1)).isEmpty() ||
            !writeTiffFrames(stack, frames).isEmpty())
            qFatal("could not write the benchmark's frames");
    }
};

Files& files() {
    static Files instance;
    return instance;
}

void waitWhileBusy(const FramesWindow& window) {
    while (window.isBusy())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

void BM_ReadFrame(benchmark::State& state) {
    for (auto _ : state) {
        OpenedFrameSource opened = openFrameSource(files().single);
        const FrameRead read =
            opened.ok() ? opened.source->read(0) : FrameRead{Frame(), opened.error};
        if (!read.ok()) {
            state.SkipWithError(qPrintable(read.error));
            break;
        }
        benchmark::DoNotOptimize(read.frame.bytes().data());
    }
}
BENCHMARK(BM_ReadFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndFirstPaint(benchmark::State& state) {
    SilentDialogs dialogs;
    FramesWindow window(dialogs);
    window.resize(1280, 900);
    window.show();
    QApplication::processEvents();
    for (auto _ : state) {
        if (!window.openInputs({files().single})) {
            state.SkipWithError("the window did not open the frame");
            break;
        }
        benchmark::DoNotOptimize(window.frameView()->grab());
        state.PauseTiming();
        waitWhileBusy(window); // the spectrum of the one frame, off the GUI thread
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepFrame(benchmark::State& state) {
    SilentDialogs dialogs;
    FramesWindow window(dialogs);
    window.resize(1280, 900);
    window.show();
    if (!window.openInputs({files().stack}) || window.frameCount() != StackFrames)
        state.SkipWithError("the window did not open the stack");
    waitWhileBusy(window);
    for (auto _ : state) {
        window.showFrameAt((window.frameIndex() + 1) % StackFrames);
        benchmark::DoNotOptimize(window.frameView()->grab());
    }
}
BENCHMARK(BM_StepFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    files();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
