// Any bytes, saved as a .tif file, through the TIFF frame reader. Whatever
// the bytes hold, opening and reading either fail with a message naming the
// file, or give frames of the size the limit allows; a frame that was read
// is written back and read again without the change of a bit, and read in
// bands of rows gives the same rows.

#include "FuzzCheck.h"
#include "FuzzRowBands.h"

#include "frame/FrameWriter.h"
#include "frame/TiffFrameSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>

using namespace rowshift;

namespace {

// Small enough that a header claiming a large frame is refused rather than
// costing the run its memory; large enough for every layout.
constexpr std::size_t FuzzMaxSamples = std::size_t(1) << 20;
constexpr int MaxPagesRead = 8;

// tmpfs where there is one: the input is written anew for every run.
QString scratchTemplate() {
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm/rowshift-fuzz-XXXXXX");
    return QDir::temp().filePath(QStringLiteral("rowshift-fuzz-XXXXXX"));
}

struct Fixture {
    QTemporaryDir folder{scratchTemplate()};
    QString input;
    QString output;
};
Fixture* fixture = nullptr;

void writeInput(const uint8_t* data, size_t size) {
    QFile file(fixture->input);
    FUZZ_REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
}

void checkWrittenBack(const Frame& frame) {
    FUZZ_REQUIRE(writeTiffFrames(fixture->output, std::span(&frame, 1)).isEmpty());
    OpenedFrameSource opened = openTiffFrameSource(fixture->output, ColourImages::Refuse);
    FUZZ_REQUIRE(opened.ok());
    FUZZ_REQUIRE(opened.source->frameCount() == 1);
    const FrameRead again = opened.source->read(0);
    FUZZ_REQUIRE(again.ok());
    FUZZ_REQUIRE(again.frame == frame);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    static Fixture f;
    FUZZ_REQUIRE(f.folder.isValid());
    f.input = f.folder.filePath(QStringLiteral("input.tif"));
    f.output = f.folder.filePath(QStringLiteral("output.tif"));
    fixture = &f;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeInput(data, size);
    const QString shown = QDir::toNativeSeparators(fixture->input);
    // Both ways of taking colour, chosen by the input itself.
    const ColourImages colour = size % 2 ? ColourImages::Grey : ColourImages::Refuse;
    OpenedFrameSource opened = openTiffFrameSource(fixture->input, colour, FuzzMaxSamples);
    if (!opened.ok()) {
        FUZZ_REQUIRE(!opened.source);
        FUZZ_REQUIRE(opened.error.contains(shown));
        return 0;
    }
    FrameSource& source = *opened.source;
    FUZZ_REQUIRE(source.frameCount() >= 1);
    bool checked = false;
    for (int index = 0; index < std::min(source.frameCount(), MaxPagesRead); ++index) {
        const FrameRead read = source.read(index);
        if (!read.ok()) {
            FUZZ_REQUIRE(read.error.contains(shown));
            continue;
        }
        const Frame& frame = read.frame;
        FUZZ_REQUIRE(!frame.isEmpty());
        FUZZ_REQUIRE(frame.sampleCount() <= FuzzMaxSamples);
        FUZZ_REQUIRE(frame.bytes().size() == frame.sampleCount() * sampleSize(frame.type()));
        if (!checked) {
            checkWrittenBack(frame);
            checked = true;
        }
        if (index == 0)
            checkRowBands(source, 0, &frame, shown);
    }
    // The last page in bands, after the first: the band reader moves back
    // and forth between pages.
    checkRowBands(source, source.frameCount() - 1, nullptr, shown);
    return 0;
}
