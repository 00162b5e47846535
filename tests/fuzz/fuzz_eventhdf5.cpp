// Any bytes as an HDF5 file, through the event-list reader: the file is
// written to memory-backed storage and its dataset read as find --events
// would. A refusal names the input; an accepted list lies within the limits
// and has one weight per event or none; nothing is left open. (Leaks inside
// libhdf5 on damaged files are the library's own and suppressed in
// tests/lsan.supp.)

#include "FuzzCheck.h"
#include "Hdf5Allocations.h"

#include "events/EventListFiles.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <hdf5.h>

#include <cstdint>
#include <unistd.h>

using namespace rowshift;

namespace {

QString scratchFile() {
    static const QString file =
        (QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                   : QDir::tempPath()) +
        QStringLiteral("/fuzz_eventhdf5-%1.h5").arg(getpid());
    return file;
}

// Up to 1 Mi events: a fuzzed header may ask for the reader's full limit.
constexpr std::size_t MaxFuzzEvents = std::size_t(1) << 20;

void readDataset(const QString& file, const QString& dataset) {
    const EventListRead read = readEventHdf5(file, dataset, MaxFuzzEvents);
    if (!read.ok()) {
        FUZZ_REQUIRE(read.error.contains(file));
        return;
    }
    const EventList& events = read.events;
    FUZZ_REQUIRE(events.size() <= MaxFuzzEvents && events.y.size() == events.size());
    FUZZ_REQUIRE(events.weight.empty() || events.weight.size() == events.size());
    FUZZ_REQUIRE(eventListProblem(events).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString file = scratchFile();
    QFile out(file);
    FUZZ_REQUIRE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_REQUIRE(out.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size));
    out.close();
    readDataset(file, QStringLiteral("/entry/analysis/events"));
    readDataset(file, QStringLiteral("/events"));
    FUZZ_REQUIRE(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL) == 0);
    return 0;
}
