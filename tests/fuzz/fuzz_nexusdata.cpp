// Any bytes as an HDF5 file named alone, as every frame command takes a
// NeXus file: its `default` attributes followed to an NXdata and its
// signal, its datasets walked for the only frames or a detector's data
// parts, and what is found opened and read. A refusal names the file as
// HDF5; what is resolved opens or is refused naming the file; nothing is
// left open. (Leaks inside libhdf5 on damaged files are the library's own
// and suppressed in tests/lsan.supp.)

#include "FuzzCheck.h"
#include "Hdf5Allocations.h"

#include "frame/NexusData.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <unistd.h>

using namespace rowshift;

namespace {

QString scratchFile() {
    static const QString file =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/fuzz_nexusdata-%1.nxs").arg(getpid());
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString file = scratchFile();
    QFile out(file);
    FUZZ_REQUIRE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(out.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    out.close();

    const FrameDatasetWalk walk = walkFrameDatasets(file);
    FUZZ_REQUIRE(walk.ok() || walk.error.contains(file));
    const NexusData resolved = resolveNexusData(file);
    if (!resolved.ok()) {
        FUZZ_REQUIRE(resolved.error.contains(file) &&
                     resolved.error.contains(QLatin1String("HDF5")));
    } else {
        FUZZ_REQUIRE(!resolved.datasets.isEmpty());
        const OpenedFrameSource opened = openNexusFrameSource(file);
        if (!opened.ok()) {
            FUZZ_REQUIRE(opened.error.contains(file));
        } else {
            for (int index = 0; index < std::min(opened.source->frameCount(), 2); ++index) {
                const FrameRead read = opened.source->read(index);
                FUZZ_REQUIRE(read.ok() ? !read.frame.isEmpty() : read.error.contains(file));
            }
        }
    }
    // A group named as the place to look resolves the same way.
    const NexusData within = resolveNexusData(file, QStringLiteral("/entry"));
    FUZZ_REQUIRE(within.ok() ? !within.datasets.isEmpty() : within.error.contains(file));
    FUZZ_REQUIRE(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == 0);
    return 0;
}
