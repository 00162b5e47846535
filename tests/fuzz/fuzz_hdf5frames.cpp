// Any bytes as an HDF5 file, through the HDF5 frame reader: the file is
// written to memory-backed storage and its dataset opened and read as the
// command line would. A refusal names the input; an accepted dataset has
// frames within the size limit, or a message naming the input; nothing is
// left open. The datasets the window would offer are listed and opened too. (Leaks inside libhdf5
// on damaged files are the library's own and suppressed in tests/lsan.supp.)

#include "FuzzCheck.h"
#include "Hdf5Allocations.h"

#include "frame/Hdf5FrameSource.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unistd.h>

using namespace rowshift;

namespace {

// One file per fuzzing process, on /dev/shm where there is one.
QString scratchFile() {
    static const QString file =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/fuzz_hdf5frames-%1.h5").arg(getpid());
    return file;
}

// Frames up to 4 Mi samples: a fuzzed header may ask for the reader's full
// limit of fill values, which is allowed but slow.
constexpr std::size_t MaxFuzzSamples = std::size_t(1) << 22;

void readDataset(const QString& file, const QString& dataset) {
    const OpenedFrameSource opened = openHdf5FrameSource(file, dataset, MaxFuzzSamples);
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
        FUZZ_REQUIRE(!read.frame.isEmpty() && read.frame.sampleCount() <= MaxFuzzSamples);
    }
    // A frame a band of rows at a time, as a spectrum reads it: a band at
    // the top, one at the bottom, and one that does not fit.
    if (const std::optional<FrameShape> shape = opened.source->shapeOfRowBands()) {
        FUZZ_REQUIRE(shape->width >= 1 && shape->height >= 1);
        const int rows = std::min(shape->height, 3);
        Frame band(shape->width, rows, shape->type);
        for (int firstRow : {0, shape->height - rows, shape->height}) {
            const QString error = opened.source->readRowBand(frames - 1, firstRow, band);
            FUZZ_REQUIRE(error.isEmpty() ? firstRow + rows <= shape->height : error.contains(file));
        }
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
    // The window's chooser lists the datasets first; each it offers opens
    // or is refused with a message naming the file.
    const Hdf5DatasetList listed = frameDatasets(file);
    FUZZ_REQUIRE(listed.ok() || listed.error.contains(file));
    FUZZ_REQUIRE(listed.datasets.size() <= MaxListedDatasets);
    for (qsizetype i = 0; i < std::min<qsizetype>(listed.datasets.size(), 2); ++i)
        readDataset(file, listed.datasets[i]);
    // Every file, dataset, space and type the reader opened is closed again.
    FUZZ_REQUIRE(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == 0);
    return 0;
}
