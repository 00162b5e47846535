/*
 * Reads photon event lists from CSV text or from HDF5 datasets, and writes centroided events as
 * CSV or HDF5. readEventList picks the format from the input name through inputOf. CSV is parsed
 * line by line after a header that names x, y and, optionally, weight. HDF5 is a two-dimensional
 * numeric dataset whose column roles come from an optional "columns" attribute. Both readers
 * require finite coordinates from -0.5 up to MaxEventCoordinate and finite weights. HDF5 work is
 * done while an Hdf5Lock is held; an HDF5 output is written beside the target, synced, then
 * renamed over it.
 */
#include "events/EventListFiles.h"

#include "frame/FrameInput.h"
#include "frame/Hdf5FrameSource.h"
#include "frame/Hdf5Library.h"
#include "io/AtomicFile.h"
#include "spectrum/SpectrumExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <hdf5.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace rowshift {

namespace {

QString shown(const QString& file) {
    return QDir::toNativeSeparators(file);
}

// -0.5 is the lower edge of pixel 0, since pixel j covers j - 0.5 to j + 0.5. The upper bound is
// exclusive, and NaN and infinities fail the isfinite test.
bool isCoordinate(double value) {
    return std::isfinite(value) && value >= -0.5 && value < MaxEventCoordinate;
}

// ---- CSV --------------------------------------------------------------------

struct CsvColumns {
    // -1 means the header does not name that column. count is the number of header fields, and
    // every data line must have exactly that many.
    int x = -1, y = -1, weight = -1;
    int count = 0;
};

QList<QByteArray> fieldsOf(const QByteArray& line) {
    QList<QByteArray> fields = line.split(',');
    for (QByteArray& field : fields)
        field = field.trimmed();
    return fields;
}

// from_chars does not accept a leading '+', so one is skipped first, and "+2" reads as 2. The
// whole field must be consumed, so "1.5x", an empty field and a lone "+" all fail.
bool numberIn(const QByteArray& field, double& value) {
    const char* begin = field.constData();
    const char* end = begin + field.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && begin != end;
}

// The line's fields into the list; empty, or what is wrong with them.
QString addCsvEvent(const QList<QByteArray>& fields, const CsvColumns& columns, EventList& events) {
    // This count check keeps the column indices below inside fields.
    if (fields.size() != columns.count)
        return QStringLiteral("%1 fields where the header names %2")
            .arg(fields.size())
            .arg(columns.count);
    // weight defaults to 1 but is stored only when the header names a weight column. The weight
    // vector therefore stays either empty or one entry per event.
    double x = 0, y = 0, weight = 1;
    if (!numberIn(fields[columns.x], x) || !numberIn(fields[columns.y], y) ||
        (columns.weight >= 0 && !numberIn(fields[columns.weight], weight)))
        return QStringLiteral("x, y and weight must be numbers");
    if (!isCoordinate(x) || !isCoordinate(y))
        return QStringLiteral("x and y must lie from -0.5 to %1").arg(MaxEventCoordinate);
    if (!std::isfinite(weight))
        return QStringLiteral("the weight must be a finite number");
    events.x.push_back(x);
    events.y.push_back(y);
    if (columns.weight >= 0)
        events.weight.push_back(weight);
    return {};
}

// ---- HDF5 -------------------------------------------------------------------

// The "columns" attribute's text, or empty.
QByteArray columnsAttribute(hid_t dataset) {
    // A negative result (error) and 0 (absent) both give empty text, which selects the default
    // column order.
    if (H5Aexists(dataset, "columns") <= 0)
        return {};
    const Handle attribute(H5Aopen(dataset, "columns", H5P_DEFAULT), H5Aclose);
    if (!attribute.valid())
        return {};
    const Handle stored(H5Aget_type(attribute.id()), H5Tclose);
    const Handle space(H5Aget_space(attribute.id()), H5Sclose);
    // Only a single fixed-length string is accepted. Variable-length strings and arrays fall back
    // to the default columns.
    if (!stored.valid() || H5Tget_class(stored.id()) != H5T_STRING || !space.valid() ||
        H5Sget_simple_extent_npoints(space.id()) != 1 || H5Tis_variable_str(stored.id()) != 0)
        return {};
    const std::size_t size = H5Tget_size(stored.id());
    if (size == 0 || size > 4096)
        return {};
    const Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
    // The memory type and the zero-filled buffer are one byte longer than the stored string. The
    // text therefore ends in a zero even when the stored string fills its whole size, and the copy
    // at the return cuts it at that first zero.
    H5Tset_size(memory.id(), size + 1);
    QByteArray text(qsizetype(size + 1), '\0');
    if (H5Aread(attribute.id(), memory.id(), text.data()) < 0)
        return {};
    return QByteArray(text.constData()); // up to the terminating zero
}

// Which stored columns hold x, y and the weight (-1: none).
struct DatasetColumns {
    int x = 0, y = 1, weight = -1;
};

// With no names, x is column 0 and y is column 1, and weight is column 2 when there are at least
// three columns (for example, 2 columns give weight -1). Named columns are matched lower-cased and
// trimmed; names beyond the stored column count are ignored, and a repeated name keeps its last
// index. For example, "frame, X, Y" over 3 columns gives x 1, y 2, weight -1.
DatasetColumns datasetColumns(const QByteArray& names, hsize_t count) {
    if (names.isEmpty())
        return {0, 1, count >= 3 ? 2 : -1};
    DatasetColumns columns{-1, -1, -1};
    const QList<QByteArray> fields = fieldsOf(names.toLower());
    for (int i = 0; i < fields.size() && hsize_t(i) < count; ++i) {
        if (fields[i] == "x")
            columns.x = i;
        else if (fields[i] == "y")
            columns.y = i;
        else if (fields[i] == "weight")
            columns.weight = i;
    }
    return columns;
}

EventListRead hdf5Failure(const QString& file, const QString& dataset, const QString& why) {
    return {{}, QStringLiteral("\"%1:%2\": %3").arg(shown(file), dataset, why)};
}

// One stored column as doubles.
bool readColumn(hid_t dataset, hid_t fileSpace, hsize_t rows, int column,
                std::vector<double>& out) {
    // Selects one column of every row as a rows x 1 block of the two-dimensional file space and
    // reads it into a one-dimensional buffer. HDF5 converts integer or float storage to native
    // double during the read.
    out.resize(std::size_t(rows));
    const std::array<hsize_t, 2> start{0, hsize_t(column)}, count{rows, 1};
    if (H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start.data(), nullptr, count.data(),
                            nullptr) < 0)
        return false;
    const std::array<hsize_t, 1> memoryDims{rows};
    const Handle memory(H5Screate_simple(1, memoryDims.data(), nullptr), H5Sclose);
    return memory.valid() && H5Dread(dataset, H5T_NATIVE_DOUBLE, memory.id(), fileSpace,
                                     H5P_DEFAULT, out.data()) >= 0;
}

} // namespace

// Reports the first offending event by index. Weights go through weightAt, so a list without
// weights always passes that check.
QString eventListProblem(const EventList& events) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!isCoordinate(events.x[i]) || !isCoordinate(events.y[i]))
            return QStringLiteral("event %1 lies at (%2, %3): x and y must lie from -0.5 to %4.")
                .arg(i)
                .arg(events.x[i])
                .arg(events.y[i])
                .arg(MaxEventCoordinate);
        if (!std::isfinite(events.weightAt(i)))
            return QStringLiteral("event %1 has a weight that is not a finite number.").arg(i);
    }
    return {};
}

namespace {

// ---- writing ----------------------------------------------------------------

QString writeHdf5File(const QByteArray& path, const QString& dataset,
                      const std::vector<CentroidEvent>& events) {
    const Hdf5Lock lock;
    const Handle file(H5Fcreate(path.constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT),
                      H5Fclose);
    if (!file.valid())
        return QStringLiteral("the file could not be created");
    // One row per event with four columns, in the order named by the attribute written below and
    // by the CSV header.
    const std::array<hsize_t, 2> dims{hsize_t(events.size()), 4};
    const Handle space(H5Screate_simple(2, dims.data(), nullptr), H5Sclose);
    const Handle links(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
    // Lets a dataset path such as "/a/b/events" create its missing groups in the new file.
    H5Pset_create_intermediate_group(links.id(), 1);
    const QByteArray name = dataset.toUtf8();
    const Handle data(H5Dcreate2(file.id(), name.constData(), H5T_IEEE_F64LE, space.id(),
                                 links.id(), H5P_DEFAULT, H5P_DEFAULT),
                      H5Dclose);
    if (!data.valid())
        return QStringLiteral("the dataset could not be made (is \"%1\" a valid path?)")
            .arg(dataset);
    std::vector<double> values;
    values.reserve(events.size() * 4);
    for (const CentroidEvent& event : events)
        values.insert(values.end(), {event.x, event.y, double(event.frame), event.intensity});
    // With no events, the dataset has zero rows and no data is written; only the attribute
    // follows.
    if (!events.empty() &&
        H5Dwrite(data.id(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
        return QStringLiteral("the events could not be written");
    const QByteArray columns = "x,y,frame,intensity";
    const Handle text(H5Tcopy(H5T_C_S1), H5Tclose);
    // A fixed-length string exactly as long as the text, with no terminating zero.
    // columnsAttribute adds its own zero when reading it back.
    H5Tset_size(text.id(), std::size_t(columns.size()));
    const Handle scalar(H5Screate(H5S_SCALAR), H5Sclose);
    const Handle attribute(
        H5Acreate2(data.id(), "columns", text.id(), scalar.id(), H5P_DEFAULT, H5P_DEFAULT),
        H5Aclose);
    if (!attribute.valid() || H5Awrite(attribute.id(), text.id(), columns.constData()) < 0)
        return QStringLiteral("the column names could not be written");
    // Flushes everything before writeEventsHdf5 syncs the file and renames it.
    if (H5Fflush(file.id(), H5F_SCOPE_GLOBAL) < 0)
        return QStringLiteral("the file could not be written");
    return {};
}

// Writes the dataset to a file beside the target and renames it over the
// target once complete, so that a failure leaves the old file as it was.
QString writeEventsHdf5(const QString& file, const QString& dataset,
                        const std::vector<CentroidEvent>& events) {
    if (const QString problem = unreplaceableTarget(file); !problem.isEmpty())
        return problem;
    // The temporary name carries the process id and sits in the target's directory, so the rename
    // moves it within one directory.
    const QString partial = QStringLiteral("%1.part-%2").arg(file).arg(getpid());
    const QByteArray partialPath = QFile::encodeName(partial);
    QString problem = writeHdf5File(partialPath, dataset, events);
    if (problem.isEmpty()) {
        // The finished file is reopened only to fsync it, so its data is on the disk before the
        // rename makes it the target.
        const int descriptor = ::open(partialPath.constData(), O_RDONLY);
        if (descriptor < 0 || ::fsync(descriptor) != 0)
            problem = QStringLiteral("the file could not be written to the disk");
        if (descriptor >= 0)
            ::close(descriptor);
    }
    if (problem.isEmpty() && std::rename(partialPath.constData(), QFile::encodeName(file)) != 0)
        problem = QStringLiteral("it could not replace the old file");
    // On any failure the partial file is removed and the target is left untouched.
    if (!problem.isEmpty()) {
        QFile::remove(partial);
        return QStringLiteral("Could not save \"%1:%2\": %3.").arg(shown(file), dataset, problem);
    }
    return {};
}

} // namespace

// Lines are split on '\n' and trimmed, so "\r\n" endings also work. Blank lines and lines starting
// with '#' are skipped but still counted, so messages give the file's own line number. The first
// remaining line is the header, and the first problem returns an empty list with an error.
EventListRead parseEventCsv(const QByteArray& text, const QString& name) {
    EventListRead read;
    CsvColumns columns;
    bool headerSeen = false;
    int lineNumber = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(start, end - start).trimmed();
        start = end + 1;
        ++lineNumber;
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = fieldsOf(line);
        if (!headerSeen) {
            headerSeen = true;
            columns.count = int(fields.size());
            for (int i = 0; i < columns.count; ++i) {
                const QByteArray field = fields[i].toLower();
                // Other names, such as "frame", take no slot and are ignored, but they still count
                // towards the field count.
                int* slot = field == "x"        ? &columns.x
                            : field == "y"      ? &columns.y
                            : field == "weight" ? &columns.weight
                                                : nullptr;
                if (slot && *slot >= 0)
                    return {{},
                            QStringLiteral("\"%1\", line %2: the header names \"%3\" twice.")
                                .arg(shown(name))
                                .arg(lineNumber)
                                .arg(QString::fromUtf8(field))};
                if (slot)
                    *slot = i;
            }
            if (columns.x < 0 || columns.y < 0)
                return {{},
                        QStringLiteral("\"%1\", line %2: the header must name the columns "
                                       "\"x\" and \"y\" (and may name \"weight\").")
                            .arg(shown(name))
                            .arg(lineNumber)};
            continue;
        }
        // The limit is checked before adding an event, so a list holds at most MaxEvents.
        if (read.events.size() >= MaxEvents)
            return {{},
                    QStringLiteral("\"%1\": more than %2 events.").arg(shown(name)).arg(MaxEvents)};
        if (const QString problem = addCsvEvent(fields, columns, read.events); !problem.isEmpty())
            return {{},
                    QStringLiteral("\"%1\", line %2: %3.")
                        .arg(shown(name))
                        .arg(lineNumber)
                        .arg(problem)};
    }
    // Text with only blank or comment lines is an error. A header with no events gives an empty
    // list and no error.
    if (!headerSeen)
        read.error = QStringLiteral("\"%1\" holds no header naming the columns \"x\" and \"y\".")
                         .arg(shown(name));
    return read;
}

EventListRead readEventHdf5(const QString& file, const QString& dataset, std::size_t maxEvents) {
    const Hdf5Lock lock;
    Hdf5OpenFailure failure = Hdf5OpenFailure::None;
    const Handle opened = openHdf5File(file, failure);
    switch (failure) {
    case Hdf5OpenFailure::None:
        break;
    case Hdf5OpenFailure::Missing:
        return hdf5Failure(file, dataset, QStringLiteral("no such file."));
    case Hdf5OpenFailure::NotAFile:
        return hdf5Failure(file, dataset, QStringLiteral("not a file."));
    case Hdf5OpenFailure::Unreadable:
    case Hdf5OpenFailure::NotHdf5:
        return hdf5Failure(file, dataset, QStringLiteral("not an HDF5 file (or unreadable)."));
    case Hdf5OpenFailure::Damaged:
        return hdf5Failure(file, dataset, QStringLiteral("the HDF5 file is truncated or damaged."));
    }
    const QByteArray datasetPath = dataset.toUtf8();
    // Opening the path as a generic object first tells a group, or a missing path, apart from a
    // dataset before H5Dopen2 is tried.
    const Handle object(H5Oopen(opened.id(), datasetPath.constData(), H5P_DEFAULT), H5Oclose);
    if (!object.valid() || H5Iget_type(object.id()) != H5I_DATASET)
        return hdf5Failure(file, dataset, QStringLiteral("no such dataset."));
    const Handle data(H5Dopen2(opened.id(), datasetPath.constData(), H5P_DEFAULT), H5Dclose);
    const Handle stored(H5Dget_type(data.id()), H5Tclose);
    const Handle space(H5Dget_space(data.id()), H5Sclose);
    if (!data.valid() || !stored.valid() || !space.valid())
        return hdf5Failure(file, dataset, QStringLiteral("the dataset cannot be read."));
    const H5T_class_t typeClass = H5Tget_class(stored.id());
    if (typeClass != H5T_FLOAT && typeClass != H5T_INTEGER)
        return hdf5Failure(file, dataset, QStringLiteral("its values are not numbers."));
    std::array<hsize_t, 2> dims{};
    if (H5Sget_simple_extent_ndims(space.id()) != 2 ||
        H5Sget_simple_extent_dims(space.id(), dims.data(), nullptr) != 2 || dims[1] < 2)
        return hdf5Failure(file, dataset,
                           QStringLiteral("an event list is N rows of 2 columns (x, y) or more "
                                          "(x, y, weight, ...)."));
    // The row count is checked before anything is read, so an oversized dataset is refused before
    // its columns are allocated.
    if (dims[0] > maxEvents)
        return hdf5Failure(
            file, dataset,
            QStringLiteral("it holds %1 events, more than %2.").arg(dims[0]).arg(maxEvents));
    const DatasetColumns columns = datasetColumns(columnsAttribute(data.id()), dims[1]);
    if (columns.x < 0 || columns.y < 0)
        return hdf5Failure(file, dataset,
                           QStringLiteral("its \"columns\" attribute names no \"x\" and \"y\"."));
    EventListRead read;
    // A dataset with zero rows gives an empty list without any read.
    if (dims[0] == 0)
        return read;
    if (!readColumn(data.id(), space.id(), dims[0], columns.x, read.events.x) ||
        !readColumn(data.id(), space.id(), dims[0], columns.y, read.events.y) ||
        (columns.weight >= 0 &&
         !readColumn(data.id(), space.id(), dims[0], columns.weight, read.events.weight)))
        return hdf5Failure(file, dataset,
                           QStringLiteral("the events could not be read (the "
                                          "file is damaged)."));
    if (const QString problem = eventListProblem(read.events); !problem.isEmpty())
        return hdf5Failure(file, dataset, problem);
    return read;
}

EventListRead readEventList(const QString& input, std::size_t maxEvents) {
    if (const FrameInput named = inputOf(input); named.format == InputFormat::Hdf5) {
        // A dataset of "/" is refused with a hint asking the user to name the event list's path.
        if (named.dataset == QStringLiteral("/"))
            return {{},
                    QStringLiteral("\"%1\" is an HDF5 file: name its event list as "
                                   "\"%1:/path/to/events\".")
                        .arg(shown(input))};
        return readEventHdf5(named.file, named.dataset, maxEvents);
    }
    QFile file(input);
    if (!file.exists())
        return {{}, QStringLiteral("\"%1\": no such file.").arg(shown(input))};
    if (!QFileInfo(input).isFile() || !file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("\"%1\" cannot be read.").arg(shown(input))};
    // Each event takes at least 4 bytes of text ("0,0\n").
    if (std::size_t(file.size()) / 4 > maxEvents + 1024)
        return {{},
                QStringLiteral("\"%1\": more than %2 events.").arg(shown(input)).arg(maxEvents)};
    const QByteArray text = file.readAll();
    // readAll gives no failure result of its own, so the device error is checked after it.
    if (file.error() != QFileDevice::NoError)
        return {
            {},
            QStringLiteral("\"%1\" could not be read: %2.").arg(shown(input), file.errorString())};
    return parseEventCsv(text, input);
}

QByteArray centroidEventsCsv(const std::vector<CentroidEvent>& events) {
    // The header names x and y, so parseEventCsv can read this text back, ignoring frame and
    // intensity while the field count of 4 still matches.
    QByteArray text = "x,y,frame,intensity\n";
    text.reserve(qsizetype(events.size()) * 40 + 32);
    for (const CentroidEvent& event : events)
        text += decimalText(event.x) + ',' + decimalText(event.y) + ',' +
                QByteArray::number(event.frame) + ',' + decimalText(event.intensity) + '\n';
    return text;
}

QString writeCentroidEvents(const QString& output, const std::vector<CentroidEvent>& events) {
    if (const FrameInput named = inputOf(output); named.format == InputFormat::Hdf5)
        return writeEventsHdf5(named.file, named.dataset, events);
    return writeFileAtomically(output, centroidEventsCsv(events));
}

// Stops at the first input that cannot be read and returns no lists at all. When swapped is set,
// each list is transposed after it is read.
EventListsRead readEventLists(const QStringList& inputs, bool swapped) {
    EventListsRead read;
    for (const QString& input : inputs) {
        EventListRead one = readEventList(input);
        if (!one.ok())
            return {{}, one.error};
        if (swapped)
            one.events.transpose();
        read.lists.push_back(std::move(one.events));
    }
    return read;
}

} // namespace rowshift
