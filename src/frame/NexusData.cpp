/*
 * Finds which datasets of an HDF5 file hold frames. A link walk (walkIn with visitLink) collects
 * every 2-D or 3-D numeric dataset and the external links that cannot be opened. resolveIn then
 * tries the NeXus route (followDefaults to an NXdata group, then its signal or its data_NNNNNN
 * parts), then a sole candidate, then the data parts of a single group, and otherwise refuses with
 * a list of candidates. The public entry points take the HDF5 lock and open the file, and every
 * helper runs under that lock with the file handle passed down.
 */
#include "frame/NexusData.h"

#include "frame/Hdf5FrameSource.h"
#include "frame/Hdf5Library.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cstring>

namespace rowshift {

// Joins each size with " x ": {3, 512, 1024} gives "3 x 512 x 1024"; an empty shape gives an empty
// text.
QString shapeText(const std::vector<qint64>& shape) {
    QStringList sizes;
    for (qint64 size : shape)
        sizes << QString::number(size);
    return sizes.join(QStringLiteral(" x "));
}

namespace {

// Default attributes are followed this far down, and no further (a file
// whose defaults run in a circle).
constexpr int MaxDefaultSteps = 8;
// A refusal lists this many candidates at most.
constexpr int MaxNamedCandidates = 20;

// The shape of a dataset of numbers with 2 or 3 axes; empty for anything
// else.
std::vector<qint64> frameShapeOf(hid_t object) {
    // A group or named type gives an empty shape, which callers read as "not frames".
    if (H5Iget_type(object) != H5I_DATASET)
        return {};
    const Handle space(H5Dget_space(object), H5Sclose);
    // An invalid space or type maps to -1 or H5T_NO_CLASS, so the single check below rejects it
    // without a branch of its own.
    const int rank = space.valid() ? H5Sget_simple_extent_ndims(space.id()) : -1;
    const Handle type(H5Dget_type(object), H5Tclose);
    const H5T_class_t typeClass = type.valid() ? H5Tget_class(type.id()) : H5T_NO_CLASS;
    if ((rank != 2 && rank != 3) || (typeClass != H5T_INTEGER && typeClass != H5T_FLOAT))
        return {};
    // Three slots suffice because the rank is already known to be 2 or 3; a count that differs
    // from the rank gives an empty shape.
    std::array<hsize_t, 3> dims{};
    if (H5Sget_simple_extent_dims(space.id(), dims.data(), nullptr) != rank)
        return {};
    return std::vector<qint64>(dims.begin(), dims.begin() + rank);
}

// The state H5Lvisit hands to visitLink through its void pointer; prefix is needed because the
// names it passes are relative to the walked group.
struct Walk {
    FrameDatasetWalk* result;
    QString prefix; // the group walked, ending in "/"
    bool tooDeep = false;
};

// The name is relative to the walked group, so its slashes count the depth: "entry/data/data" has
// 2. Returning 1 ends the visit with a positive result, which walkIn tells from failure by
// tooDeep.
herr_t visitLink(hid_t group, const char* name, const H5L_info_t* info, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    // HDF5 walks a group that holds itself, in a damaged file, deeper for
    // ever: the walk stops at a depth no real file reaches.
    if (std::count(name, name + std::strlen(name), '/') >= MaxGroupDepth) {
        walk.tooDeep = true;
        return 1;
    }
    // Soft and user-defined links are skipped; only hard and external links add datasets.
    if (info->type != H5L_TYPE_HARD && info->type != H5L_TYPE_EXTERNAL)
        return 0;
    const QString path = walk.prefix + QString::fromUtf8(name);
    const Handle object(H5Oopen(group, name, H5P_DEFAULT), H5Oclose);
    // Only an external link that fails to open is recorded as broken; a hard link that fails is
    // passed over.
    if (!object.valid()) {
        if (info->type == H5L_TYPE_EXTERNAL)
            walk.result->brokenLinks << path;
        return 0;
    }
    std::vector<qint64> shape = frameShapeOf(object.id());
    if (!shape.empty())
        walk.result->datasets.push_back({path, std::move(shape)});
    // A positive value stops the walk: enough for any chooser.
    return walk.result->datasets.size() >= std::size_t(MaxListedDatasets) ? 1 : 0;
}

// The prefix ends in one slash: "/entry" becomes "/entry/", and "/" stays "/". A failed open or a
// negative H5Lvisit result is damage; tooDeep is checked separately because stopping the visit
// returns a positive value.
FrameDatasetWalk walkIn(hid_t file, const QString& shownFile, const QString& within) {
    FrameDatasetWalk result;
    Walk walk{&result, within.endsWith(QLatin1Char('/')) ? within : within + QLatin1Char('/')};
    const Handle group(H5Gopen2(file, within.toUtf8().constData(), H5P_DEFAULT), H5Gclose);
    if (!group.valid() || H5Lvisit(group.id(), H5_INDEX_NAME, H5_ITER_INC, visitLink, &walk) < 0)
        result.error = QStringLiteral("\"%1\": the list of datasets of the HDF5 file could not "
                                      "be read; the file is truncated or damaged.")
                           .arg(shownFile);
    else if (walk.tooDeep)
        result.error = QStringLiteral("\"%1\": the groups of the HDF5 file nest more than %2 "
                                      "deep (a group that holds itself); the file is damaged.")
                           .arg(shownFile)
                           .arg(MaxGroupDepth);
    return result;
}

// An absolute name is kept as given; "/entry" with "data" gives "/entry/data", and "/" with "data"
// gives "/data".
QString joined(const QString& group, const QString& name) {
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return group.endsWith(QLatin1Char('/')) ? group + name : group + QLatin1Char('/') + name;
}

// H5I_BADID when the path does not open, a dangling link included.
H5I_type_t objectType(hid_t file, const QString& path) {
    const Handle object(H5Oopen(file, path.toUtf8().constData(), H5P_DEFAULT), H5Oclose);
    return object.valid() ? H5Iget_type(object.id()) : H5I_BADID;
}

QByteArray attributeOf(hid_t file, const QString& path, const char* name) {
    const Handle object(H5Oopen(file, path.toUtf8().constData(), H5P_DEFAULT), H5Oclose);
    return object.valid() ? textAttribute(object.id(), name) : QByteArray();
}

bool isFrameDataset(hid_t file, const QString& path) {
    const Handle object(H5Oopen(file, path.toUtf8().constData(), H5P_DEFAULT), H5Oclose);
    return object.valid() && !frameShapeOf(object.id()).empty();
}

// A detector's data files as its master file links them.
bool isDataPart(const QString& path) {
    // Compiled once; matches when the last component is data_ followed by digits only, as in
    // "/entry/data/data_000001" but not "/entry/data/data".
    static const QRegularExpression pattern(QStringLiteral("/data_\\d+$"));
    return pattern.match(path).hasMatch();
}

// "/entry/data" gives "/entry"; "/entry" gives "/" because its only slash is at 0; a path without
// a slash also gives "/".
QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The data_NNNNNN datasets directly in `group`, in the order of their
// numbers; a refusal when any of them leads nowhere.
NexusData dataParts(const FrameDatasetWalk& walk, const QString& group, const QString& shownFile) {
    // Broken parts are checked first, so an incomplete series is refused instead of being read
    // with gaps.
    NexusData data;
    for (const QString& broken : walk.brokenLinks)
        if (isDataPart(broken) && parentOf(broken) == group) {
            data.error = QStringLiteral("\"%1\": the HDF5 file links \"%2\" to a file that is "
                                        "missing or damaged, so its series is incomplete.")
                             .arg(shownFile, broken);
            return data;
        }
    for (const FrameDatasetShape& dataset : walk.datasets)
        if (isDataPart(dataset.path) && parentOf(dataset.path) == group)
            data.datasets << dataset.path;
    // Sorted as text, which for equal-width names such as data_000001 ... data_000010 is their
    // numeric order.
    std::sort(data.datasets.begin(), data.datasets.end());
    return data;
}

// The group that `default` attributes lead to from `start` (the NeXus way
// from the root to an NXentry to an NXdata), or `start` itself.
QString followDefaults(hid_t file, const QString& start) {
    QString group = start;
    // The step limit ends a cycle: a root whose default is "entry" and an entry whose default is
    // "/" stop after 8 steps at whichever group was reached.
    for (int step = 0; step < MaxDefaultSteps; ++step) {
        // An NXdata group ends the descent even when it carries a default of its own.
        if (attributeOf(file, group, "NX_class") == "NXdata")
            break;
        const QByteArray next = attributeOf(file, group, "default");
        if (next.isEmpty())
            break;
        const QString path = joined(group, QString::fromUtf8(next));
        // A default that names a dataset or nothing openable leaves the current group as the
        // answer.
        if (objectType(file, path) != H5I_GROUP)
            break;
        group = path;
    }
    return group;
}

// The frames of an NXdata group: its signal, or a detector's data parts.
NexusData nxdataFrames(hid_t file, const QString& group, const FrameDatasetWalk& walk,
                       const QString& shownFile) {
    // Not NXdata: an empty, error-free result, so resolveIn falls through to its other rules.
    if (attributeOf(file, group, "NX_class") != "NXdata")
        return {};
    // A signal that does not name a frame dataset gives an empty result rather than an error; the
    // data parts are considered only when there is no signal.
    if (const QByteArray signal = attributeOf(file, group, "signal"); !signal.isEmpty()) {
        const QString path = joined(group, QString::fromUtf8(signal));
        if (isFrameDataset(file, path))
            return {{path}, {}};
        return {};
    }
    return dataParts(walk, group, shownFile);
}

// At most 20 are named: with 25 candidates the list ends in "and 5 more".
QString candidateList(const std::vector<FrameDatasetShape>& datasets) {
    QStringList named;
    for (const FrameDatasetShape& dataset : datasets) {
        if (named.size() == MaxNamedCandidates) {
            named << QStringLiteral("and %1 more").arg(datasets.size() - MaxNamedCandidates);
            break;
        }
        named << QStringLiteral("%1 (%2)").arg(dataset.path, shapeText(dataset.shape));
    }
    return named.join(QStringLiteral(", "));
}

NexusData resolveIn(hid_t file, const QString& shownFile, const QString& within) {
    const H5I_type_t type = objectType(file, within);
    // A dataset named directly is returned as named, without the shape check the walk applies.
    if (type == H5I_DATASET)
        return {{within}, {}};
    if (type != H5I_GROUP) {
        // A path that exists as a link but does not open is a dangling link, told apart from a
        // path that is absent.
        if (H5Lexists(file, within.toUtf8().constData(), H5P_DEFAULT) > 0)
            return {{},
                    QStringLiteral("\"%1\": \"%2\" in the HDF5 file cannot be followed (a link "
                                   "to a file that is missing or damaged).")
                        .arg(shownFile, within)};
        return {
            {},
            QStringLiteral("\"%1\": the HDF5 file has no dataset \"%2\".").arg(shownFile, within)};
    }
    const FrameDatasetWalk walk = walkIn(file, shownFile, within);
    if (!walk.ok())
        return {{}, walk.error};
    // The NeXus answer is kept when it found datasets or refused (a broken data part); an empty,
    // error-free answer falls through to the rules below.
    if (NexusData data = nxdataFrames(file, followDefaults(file, within), walk, shownFile);
        !data.datasets.isEmpty() || !data.ok())
        return data;
    // A single candidate is taken even without NeXus attributes.
    if (walk.datasets.size() == 1)
        return {{walk.datasets.front().path}, {}};
    // Left empty for the root, so messages do not add "in \"/\"".
    const QString where =
        within == QStringLiteral("/") ? QString() : QStringLiteral(" in \"%1\"").arg(within);
    if (walk.datasets.empty())
        return {{},
                QStringLiteral("\"%1\" is an HDF5 file without a 2-D or 3-D dataset of "
                               "numbers%2 to read as frames.")
                    .arg(shownFile, where)};
    // A detector's master file without NeXus defaults: its data parts, when
    // one group holds them, beside masks and flat fields of 2-D.
    QStringList partGroups;
    // Collects the distinct groups that hold data parts; only a single group gives a series, and
    // two or more lead to the refusal below.
    for (const FrameDatasetShape& dataset : walk.datasets)
        if (isDataPart(dataset.path) && !partGroups.contains(parentOf(dataset.path)))
            partGroups << parentOf(dataset.path);
    if (partGroups.size() == 1)
        return dataParts(walk, partGroups.front(), shownFile);
    return {{},
            QStringLiteral("\"%1\" is an HDF5 file with %2 datasets that could be frames%3 and "
                           "no NeXus default that picks one; name one as \"%1:/path\": %4.")
                .arg(shownFile)
                .arg(walk.datasets.size())
                .arg(where, candidateList(walk.datasets))};
}

} // namespace

// The lock covers the open and the walk; when the open fails, openHdf5ForReading has already set
// walk.error.
FrameDatasetWalk walkFrameDatasets(const QString& file) {
    const Hdf5Lock lock;
    FrameDatasetWalk walk;
    const Handle opened = openHdf5ForReading(file, walk.error);
    if (!opened.valid())
        return walk;
    return walkIn(opened.id(), QDir::toNativeSeparators(file), QStringLiteral("/"));
}

// resolveNexusData's lock ends when it returns, before the series is opened.
OpenedFrameSource openNexusFrameSource(const QString& file, const QString& within) {
    const NexusData data = resolveNexusData(file, within);
    if (!data.ok())
        return {nullptr, data.error};
    return openHdf5FrameSeries(file, data.datasets);
}

// Messages show the file with native separators.
NexusData resolveNexusData(const QString& file, const QString& within) {
    const Hdf5Lock lock;
    NexusData data;
    const Handle opened = openHdf5ForReading(file, data.error);
    if (!opened.valid())
        return data;
    return resolveIn(opened.id(), QDir::toNativeSeparators(file), within);
}

} // namespace rowshift
