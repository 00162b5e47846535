// Any bytes as a CBF file, through libcbf: the file is written to
// memory-backed storage and opened and read as every frame command reads it.
// A refusal names the file; an accepted image has frames within the size
// limit whose samples were all read.

#include "FuzzCheck.h"

#include "frame/CbfFrameSource.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <unistd.h>

using namespace rowshift;

namespace {

QString scratchFile() {
    static const QString file =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/fuzz_cbfframes-%1.cbf").arg(getpid());
    return file;
}

constexpr std::size_t MaxFuzzSamples = std::size_t(1) << 22;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString file = scratchFile();
    QFile out(file);
    FUZZ_REQUIRE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(out.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    out.close();
    const OpenedFrameSource opened = openCbfFrameSource(file, MaxFuzzSamples);
    if (!opened.ok()) {
        FUZZ_REQUIRE(opened.error.contains(file));
        return 0;
    }
    FUZZ_REQUIRE(opened.source->frameCount() >= 1);
    for (int index = 0; index < opened.source->frameCount(); ++index) {
        const FrameRead read = opened.source->read(index);
        FUZZ_REQUIRE(read.ok() && !read.frame.isEmpty() &&
                     read.frame.sampleCount() <= MaxFuzzSamples);
    }
    return 0;
}
