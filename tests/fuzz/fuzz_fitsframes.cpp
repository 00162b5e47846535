// Any bytes as a FITS file, through the FITS frame reader and writer: the
// file is written to memory-backed storage, its first image and its HDU 1
// opened and read as the command line would, and what was read written back
// as apply would. A refusal names the input; an accepted image has frames
// within the size limit, or a message naming the input.

#include "FuzzCheck.h"
#include "FuzzRowBands.h"

#include "frame/FitsFrameSource.h"
#include "frame/FitsFrameWriter.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <unistd.h>

using namespace rowshift;

namespace {

// One file per fuzzing process, on /dev/shm where there is one. Named
// .fits: cfitsio looks at the contents, not the name, to find gzip.
QString scratchFile() {
    static const QString file =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/fuzz_fitsframes-%1.fits").arg(getpid());
    return file;
}

// Frames up to 4 Mi samples: a fuzzed header may ask for the reader's full
// limit, which is allowed but slow.
constexpr std::size_t MaxFuzzSamples = std::size_t(1) << 22;

void readImage(const FitsInput& input) {
    const OpenedFrameSource opened = openFitsFrameSource(input, MaxFuzzSamples);
    if (!opened.ok()) {
        FUZZ_REQUIRE(opened.error.contains(input.file));
        return;
    }
    const int frames = opened.source->frameCount();
    FUZZ_REQUIRE(frames >= 1);
    QString error;
    // Written back only when every frame is read here.
    auto writer = frames <= 3 ? FitsFrameWriter::like(input, error) : nullptr;
    for (int index = 0; index < std::min(frames, 3); ++index) {
        const FrameRead read = opened.source->read(index);
        if (!read.ok()) {
            FUZZ_REQUIRE(read.error.contains(input.file));
            writer.reset();
            continue;
        }
        FUZZ_REQUIRE(!read.frame.isEmpty() && read.frame.sampleCount() <= MaxFuzzSamples);
        if (writer && !writer->addFrame(read.frame, QStringLiteral("out.fits")).isEmpty())
            writer.reset();
        checkRowBands(*opened.source, index, &read.frame, input.file);
    }
    if (writer) {
        const QByteArray bytes = writer->finish(QStringLiteral("out.fits"), error);
        FUZZ_REQUIRE(bytes.isEmpty() ? !error.isEmpty() : bytes.size() % 2880 == 0);
    }
}

} // namespace

// cfitsio sets memory aside while it parses a header, as much as fuzzed
// keywords say, before any check of ours can run. An impossible amount
// fails in calloc, which cfitsio reports as an error, as it does in a
// normal build: ASan is asked to return null for it rather than stop.
// Amounts that could be granted still count against libFuzzer's memory
// limit (-rss_limit_mb), so a header that costs gigabytes is still found.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString file = scratchFile();
    QFile out(file);
    FUZZ_REQUIRE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(out.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    out.close();
    readImage(FitsInput{file, std::nullopt});
    readImage(FitsInput{file, 1});
    return 0;
}
