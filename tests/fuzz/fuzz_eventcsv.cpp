// Any bytes as a CSV event list: refused with a message naming the list, or
// read into events every one of which lies within the limits, with one
// weight per event or none.

#include "FuzzCheck.h"

#include "events/EventListFiles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

using namespace rowshift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QStringLiteral("fuzzed.csv");
    const EventListRead read = parseEventCsv(text, name);
    if (!read.ok()) {
        FUZZ_REQUIRE(read.error.contains(name));
        return 0;
    }
    const EventList& events = read.events;
    FUZZ_REQUIRE(events.y.size() == events.size());
    FUZZ_REQUIRE(events.weight.empty() || events.weight.size() == events.size());
    FUZZ_REQUIRE(eventListProblem(events).isEmpty());
    return 0;
}
