// Any bytes as an HDF5 file, through the HDF5 frame reader: the file is
// written to memory-backed storage and its dataset opened and read as the
// command line would. A refusal names the input; an accepted dataset has
// frames of a sensible size, and each frame read is either that size or a
// message naming the input.

#include "FuzzCheck.h"

#include "frame/Hdf5FrameSource.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <unistd.h>

namespace {

// One file per fuzzing process, on /dev/shm where there is one.
QString scratchFile() {
    static const QString file =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
        QStringLiteral("/fuzz_hdf5frames-%1.h5").arg(getpid());
    return file;
}

void readDataset(const QString& file, const QString& dataset) {
    const OpenedFrameSource opened = openHdf5FrameSource(file, dataset);
    if (!opened.ok()) {
        FUZZ_REQUIRE(opened.error.contains(file));
        return;
    }
    const int frames = opened.source->frameCount();
    FUZZ_REQUIRE(frames >= 1);
    for (int index = 0; index < std::min(frames, 3); ++index) {
        const FrameRead read = opened.source->read(index);
        if (!read.ok()) {
            FUZZ_REQUIRE(read.error.contains(file));
            continue;
        }
        FUZZ_REQUIRE(!read.frame.isEmpty());
        // Large frames are read once: a fuzzed header may ask for a gigabyte
        // of fill values, which is allowed but slow.
        if (read.frame.sampleCount() > (std::size_t(1) << 22))
            break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString file = scratchFile();
    QFile out(file);
    FUZZ_REQUIRE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(out.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    out.close();
    readDataset(file, QStringLiteral("/entry/data"));
    readDataset(file, QStringLiteral("/data"));
    return 0;
}
