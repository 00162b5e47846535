#pragma once

#include "events/EventList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace rowshift {

// Event lists on disk. Read: a CSV whose header names the columns "x" and
// "y" (and optionally "weight"; others are ignored), or an HDF5 dataset
// "FILE.h5:/path" of N rows and 2 columns (x, y) or 3 and more (x, y,
// weight), any number type. A dataset written by centroid names its columns
// in a "columns" attribute ("x,y,frame,intensity"); the names are honoured,
// so its frame numbers are never taken for weights. Written: what centroid
// finds, as CSV "x,y,frame,intensity" or an N x 4 float64 dataset.
//
// Every coordinate must be a finite number within the frame limits
// (-0.5 .. MaxEventCoordinate); weights finite. A refusal names the input
// and, for text, the line.

constexpr double MaxEventCoordinate = 1 << 20;
// The most events one input may hold: 3 doubles each, a few GiB at most.
constexpr std::size_t MaxEvents = std::size_t(1) << 27;

struct EventListRead {
    EventList events;
    QString error; // empty on success
    bool ok() const { return error.isEmpty(); }
};

// The events of a CSV document; `name` is how messages call it.
EventListRead parseEventCsv(const QByteArray& text, const QString& name);
// "FILE.h5:/dataset" (as inputOf recognises) or a CSV file.
EventListRead readEventList(const QString& input, std::size_t maxEvents = MaxEvents);
EventListRead readEventHdf5(const QString& file, const QString& dataset,
                            std::size_t maxEvents = MaxEvents);

// Many inputs, each one list, in order; each list's x and y swapped when
// `swapped` (a line running left to right). Stops at the first input that
// fails.
struct EventListsRead {
    std::vector<EventList> lists; // one per input
    QString error;                // names the input that failed
    bool ok() const { return error.isEmpty(); }
};
EventListsRead readEventLists(const QStringList& inputs, bool swapped);

// Why the events cannot be used (a coordinate outside the limits, a weight
// that is not a number), naming the first such event; empty if none.
QString eventListProblem(const EventList& events);

// "x,y,frame,intensity" and one line per event.
QByteArray centroidEventsCsv(const std::vector<CentroidEvent>& events);
// Writes the events to `output` ("FILE.h5:/dataset": a new HDF5 file holding
// the N x 4 dataset, else CSV), replacing a file of that name only once it
// is complete. Empty on success, else a message naming the output.
QString writeCentroidEvents(const QString& output, const std::vector<CentroidEvent>& events);

} // namespace rowshift
