/*
 * Builds an HDF5 file in memory that is shaped like an input file, with its frame datasets
 * replaced. like() first resolves the named datasets through soft links. It then copies the
 * input's root attributes and walks its groups with copyGroup and copyLink, skipping the frame
 * datasets and making the groups that lead to them anew. Next it makes each frame dataset again
 * and records a NeXus process beside them. addFrame writes frames in order into those datasets,
 * part after part, tracked by State's part and frame counters. finish closes the datasets and
 * returns the file's image.
 */
#include "frame/Hdf5FrameWriter.h"

#include "frame/Hdf5Library.h"
#include "frame/NexusWriting.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <vector>

namespace rowshift {

namespace {

// Copies every attribute of `from` onto `to`, whatever its type: read in the
// native form of its stored type and written back with that type.
herr_t copyAttribute(hid_t from, const char* name, const H5A_info_t*, void* data) {
    // The target handle comes through H5Aiterate2's opaque pointer, set by copyAttributes.
    const hid_t to = *static_cast<hid_t*>(data);
    const Handle attribute(H5Aopen(from, name, H5P_DEFAULT), H5Aclose);
    const Handle stored(H5Aget_type(attribute.id()), H5Tclose);
    const Handle space(H5Aget_space(attribute.id()), H5Sclose);
    // The native form of the stored type gives a memory layout that H5Aread can fill and H5Awrite
    // can convert back, so any attribute type is carried over without being interpreted here.
    const Handle memory(H5Tget_native_type(stored.id(), H5T_DIR_ASCEND), H5Tclose);
    // A negative return stops H5Aiterate2, which then reports failure to copyAttributes.
    if (!attribute.valid() || !stored.valid() || !space.valid() || !memory.valid())
        return -1;
    const hssize_t points = H5Sget_simple_extent_npoints(space.id());
    const std::size_t size = H5Tget_size(memory.id());
    if (points < 0 || size == 0)
        return -1;
    std::vector<unsigned char> values(std::size_t(points) * size + 1);
    if (H5Aread(attribute.id(), memory.id(), values.data()) < 0)
        return -1;
    const Handle copy(H5Acreate2(to, name, stored.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT),
                      H5Aclose);
    const bool written = copy.valid() && H5Awrite(copy.id(), memory.id(), values.data()) >= 0;
    // For variable-length types H5Aread allocated memory that the buffer refers to; it is released
    // whether or not the write succeeded.
    H5Dvlen_reclaim(memory.id(), space.id(), H5P_DEFAULT, values.data());
    return written ? 0 : -1;
}

bool copyAttributes(hid_t from, hid_t to) {
    hsize_t at = 0;
    // Starting at index 0 visits every attribute in ascending name order; the result is false as
    // soon as one fails.
    return H5Aiterate2(from, H5_INDEX_NAME, H5_ITER_INC, &at, copyAttribute, &to) >= 0;
}

// Shared with copyLink through H5Literate's pointer. The failure flag lets copyGroup tell a failed
// callback apart from a failed iteration.
struct GroupCopy {
    hid_t to;
    QString prefix; // of the group copied, ending in "/"
    const QStringList* replaced;
    int depth;
    bool failed = false;
};

bool copyGroup(hid_t from, hid_t to, const QString& prefix, const QStringList& replaced, int depth);

// One link of a group: the frames' datasets are left out; a group on the
// way to them is made anew and walked; anything else is copied as it is
// (soft and external links as links, objects with all they hold).
herr_t copyLink(hid_t from, const char* name, const H5L_info_t* info, void* data) {
    auto& copy = *static_cast<GroupCopy*>(data);
    const QString path = copy.prefix + QString::fromUtf8(name);
    // A frame dataset itself is skipped; like() makes it afterwards.
    if (copy.replaced->contains(path))
        return 0;
    // A group is on the way when some replaced path continues below it. With prefix "/entry/" and
    // link "data", "/entry/data/data" starts with "/entry/data/". The appended '/' keeps
    // "/entry/dat" from counting as on the way to "/entry/data/x".
    const bool onTheWay = std::any_of(copy.replaced->begin(), copy.replaced->end(),
                                      [&](const QString& p) { return p.startsWith(path + '/'); });
    if (onTheWay) {
        const Handle source(H5Gopen2(from, name, H5P_DEFAULT), H5Gclose);
        const Handle target(H5Gcreate2(copy.to, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                            H5Gclose);
        // The new group gets the source's attributes and is walked one level deeper, so it ends up
        // lacking only the replaced datasets.
        copy.failed =
            !source.valid() || !target.valid() || !copyAttributes(source.id(), target.id()) ||
            !copyGroup(source.id(), target.id(), path + '/', *copy.replaced, copy.depth + 1);
        return copy.failed ? -1 : 0;
    }
    if (info->type == H5L_TYPE_HARD) {
        copy.failed = H5Ocopy(from, name, copy.to, name, H5P_DEFAULT, H5P_DEFAULT) < 0;
        return copy.failed ? -1 : 0;
    }
    // Soft and external links keep what they say.
    std::vector<char> value(info->u.val_size + 1);
    // val_size sizes the buffer for the link's value. For an external link that value packs flags,
    // file name and object path together, and they are unpacked below.
    if (H5Lget_val(from, name, value.data(), value.size(), H5P_DEFAULT) < 0)
        return -1;
    if (info->type == H5L_TYPE_SOFT) {
        // The target path is written unchanged, so it resolves in the output as it did in the
        // input.
        copy.failed = H5Lcreate_soft(value.data(), copy.to, name, H5P_DEFAULT, H5P_DEFAULT) < 0;
    } else if (info->type == H5L_TYPE_EXTERNAL) {
        const char* file = nullptr;
        const char* object = nullptr;
        unsigned flags = 0;
        // file and object point into the value buffer, which is still alive when
        // H5Lcreate_external reads them.
        copy.failed = H5Lunpack_elink_val(value.data(), value.size(), &flags, &file, &object) < 0 ||
                      H5Lcreate_external(file, object, copy.to, name, H5P_DEFAULT, H5P_DEFAULT) < 0;
    }
    // A link of any other type leaves failed false, so it is left out of the copy without failing.
    return copy.failed ? -1 : 0;
}

bool copyGroup(hid_t from, hid_t to, const QString& prefix, const QStringList& replaced,
               int depth) {
    // Bounding the depth stops a group that holds itself from recursing without end; going past 64
    // levels fails the copy.
    if (depth > 64)
        return false;
    GroupCopy copy{to, prefix, &replaced, depth};
    // Both the iteration's status and the flag set by a callback must show success.
    return H5Literate(from, H5_INDEX_NAME, H5_ITER_INC, nullptr, copyLink, &copy) >= 0 &&
           !copy.failed;
}

// The NXentry that holds `dataset`, or the root.
QString entryOf(hid_t file, const QString& dataset) {
    // Takes the first path component. For "/entry/data/data", next is 6 and entry is "/entry". A
    // dataset directly under the root has no second '/' and gives the root.
    const qsizetype next = dataset.indexOf(QLatin1Char('/'), 1);
    if (next < 0)
        return QStringLiteral("/");
    const QString entry = dataset.left(next);
    const Handle group(H5Oopen(file, entry.toUtf8().constData(), H5P_DEFAULT), H5Oclose);
    // Only a group whose NX_class is NXentry counts; otherwise the process record goes at the
    // root.
    return group.valid() && textAttribute(group.id(), "NX_class") == "NXentry"
               ? entry
               : QStringLiteral("/");
}

// The path of the object `path` names, its soft links followed: a NeXus
// NXdata often names its signal by a soft link to the detector's data, and
// the frames must be replaced where they are stored, the link kept.
QString storedPath(hid_t file, QString path) {
    // At most 16 hops, so a cycle of soft links ends at whatever path was reached last.
    for (int hops = 0; hops < 16; ++hops) {
        H5L_info_t info;
        const QByteArray name = path.toUtf8();
        // Stops at the first name that is not a soft link, or that cannot be looked up, and
        // returns it as it stands.
        if (H5Lget_info(file, name.constData(), &info, H5P_DEFAULT) < 0 ||
            info.type != H5L_TYPE_SOFT)
            return path;
        std::vector<char> value(info.u.val_size + 1);
        if (H5Lget_val(file, name.constData(), value.data(), value.size(), H5P_DEFAULT) < 0)
            return path;
        const QString target = QString::fromUtf8(value.data());
        // A relative target is resolved against the link's group: a link "/entry/data/data"
        // pointing to "det" gives "/entry/data/det".
        path = target.startsWith(QLatin1Char('/'))
                   ? target
                   : path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + target;
    }
    return path;
}

QStringList storedPaths(hid_t file, const QStringList& datasets) {
    QStringList stored;
    for (const QString& path : datasets)
        stored << QDir::cleanPath(storedPath(file, path));
    return stored;
}

} // namespace

// One frame dataset of the output. rank is 2 for a single frame or 3 for a series. frames is 1
// when rank is 2. space is the dataset's file dataspace, which is reused for each frame's
// hyperslab.
struct Hdf5FrameWriter::Part {
    Handle dataset;
    Handle space;
    int rank = 3;
    hsize_t frames = 1;
};

// part and frame point at the next frame to write. width and height come from the last dataset
// opened in like(). Once broken is set, no further frames are accepted.
struct Hdf5FrameWriter::State {
    QString input;
    Handle output;
    std::vector<Part> parts;
    std::size_t part = 0;
    hsize_t frame = 0; // within the part
    int width = 0, height = 0;
    bool broken = false;
};

Hdf5FrameWriter::Hdf5FrameWriter() : m_state(std::make_unique<State>()) {}

Hdf5FrameWriter::~Hdf5FrameWriter() {
    // Datasets are closed before the in-memory file, under the lock because closing them calls
    // into HDF5.
    const Hdf5Lock lock;
    m_state->parts.clear();
    m_state->output = {};
}

std::unique_ptr<Hdf5FrameWriter> Hdf5FrameWriter::like(const QString& file,
                                                       const QStringList& named,
                                                       const NexusProcess& process,
                                                       QString& error) {
    const QString shownFile = QDir::toNativeSeparators(file);
    std::unique_ptr<Hdf5FrameWriter> writer(new Hdf5FrameWriter);
    State& state = *writer->m_state;
    state.input = shownFile;
    const Hdf5Lock lock;
    const Handle input = openHdf5ForReading(file, error);
    if (!input.valid())
        return nullptr;
    // Paths are resolved before copying, so that copyGroup skips the stored datasets rather than
    // the soft links naming them, and those links are copied as links.
    const QStringList datasets = storedPaths(input.id(), named);
    state.output = createFileInMemory();
    // Every failure sets error naming the input file. The partly built writer is then discarded,
    // and its destructor closes what was made.
    auto fail = [&](const QString& what) {
        error = QStringLiteral("\"%1\": %2.").arg(shownFile, what);
        return nullptr;
    };
    {
        // The root's attributes are copied separately, because copyGroup only handles links and
        // the root is reached by none.
        const Handle from(H5Gopen2(input.id(), "/", H5P_DEFAULT), H5Gclose);
        const Handle to(H5Gopen2(state.output.id(), "/", H5P_DEFAULT), H5Gclose);
        if (!state.output.valid() || !from.valid() || !to.valid() ||
            !copyAttributes(from.id(), to.id()) ||
            !copyGroup(from.id(), to.id(), QStringLiteral("/"), datasets, 0))
            return fail(QStringLiteral("its groups and datasets could not be copied into the "
                                       "HDF5 output"));
    }
    for (const QString& path : datasets) {
        const QByteArray name = path.toUtf8();
        const Handle source(H5Dopen2(input.id(), name.constData(), H5P_DEFAULT), H5Dclose);
        const Handle type(H5Dget_type(source.id()), H5Tclose);
        const Handle space(H5Dget_space(source.id()), H5Sclose);
        Handle creation(H5Dget_create_plist(source.id()), H5Pclose);
        if (!source.valid() || !type.valid() || !space.valid() || !creation.valid())
            return fail(QStringLiteral("\"%1\" could not be opened").arg(path));
        Part part;
        part.rank = H5Sget_simple_extent_ndims(space.id());
        // Dimensions are right-aligned in dims. A 2-D dataset of 512 x 1024 fills dims[1] and
        // dims[2] and leaves dims[0] at 1, so frames is 1 for it.
        std::array<hsize_t, 3> dims{1, 1, 1};
        if (part.rank < 2 || part.rank > 3 ||
            H5Sget_simple_extent_dims(space.id(), dims.data() + (3 - part.rank), nullptr) < 0)
            return fail(QStringLiteral("\"%1\" is not 2-D or 3-D").arg(path));
        part.frames = dims[0];
        // Each part overwrites width and height, so addFrame checks against the size of the last
        // dataset.
        state.height = int(dims[1]);
        state.width = int(dims[2]);
        const Handle links(H5Pcreate(H5P_LINK_CREATE), H5Pclose);
        // The dataset's path can be created even where a group on the way is missing from the
        // output.
        H5Pset_create_intermediate_group(links.id(), 1);
        if (H5Pget_layout(creation.id()) == H5D_VIRTUAL) {
            // A virtual dataset's frames are stored here, a chunk a frame.
            creation = Handle(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
            // One chunk per frame: for 100 frames of 512 x 1024 the chunk is 1 x 512 x 1024. For a
            // 2-D dataset the same offset drops the leading 1.
            const std::array<hsize_t, 3> chunk{1, dims[1], dims[2]};
            H5Pset_chunk(creation.id(), part.rank, chunk.data() + (3 - part.rank));
            const Handle fileSpace(
                H5Screate_simple(part.rank, dims.data() + (3 - part.rank), nullptr), H5Sclose);
            part.dataset =
                Handle(H5Dcreate2(state.output.id(), name.constData(), type.id(), fileSpace.id(),
                                  links.id(), creation.id(), H5P_DEFAULT),
                       H5Dclose);
            // The new dataset carries the source's attributes; if copying them fails, the dataset
            // counts as not made.
            if (part.dataset.valid() && !copyAttributes(source.id(), part.dataset.id()))
                part.dataset = {};
        } else if (H5Ocopy(input.id(), name.constData(), state.output.id(), name.constData(),
                           H5P_DEFAULT, links.id()) >= 0) {
            // Copied, then written over: the copy keeps the filters' values
            // exactly as stored, which making the dataset anew would let a
            // filter's plugin change (bitshuffle's adds its own to them).
            part.dataset =
                Handle(H5Dopen2(state.output.id(), name.constData(), H5P_DEFAULT), H5Dclose);
        }
        if (!part.dataset.valid())
            return fail(QStringLiteral("\"%1\" could not be made again with its type, chunks "
                                       "and filters")
                            .arg(path));
        // Each frame's hyperslab is selected in this space.
        part.space = Handle(H5Dget_space(part.dataset.id()), H5Sclose);
        state.parts.push_back(std::move(part));
    }
    // The first dataset's NXentry decides where the record goes. With no datasets named, value(0)
    // is empty, which entryOf maps to the root.
    const QString entry = entryOf(state.output.id(), datasets.value(0));
    const Handle group(H5Gopen2(state.output.id(), entry.toUtf8().constData(), H5P_DEFAULT),
                       H5Gclose);
    QByteArray processName = "rowshift_apply";
    // An existing record is never overwritten. If rowshift_apply and rowshift_apply_2 exist, the
    // name becomes rowshift_apply_3.
    for (int n = 2;
         group.valid() && H5Lexists(group.id(), processName.constData(), H5P_DEFAULT) > 0; ++n)
        processName = "rowshift_apply_" + QByteArray::number(n);
    if (!group.valid() || !writeNexusProcess(group.id(), processName.constData(), process))
        return fail(QStringLiteral("the record of the correction could not be written"));
    return writer;
}

QString Hdf5FrameWriter::addFrame(const Frame& frame, const QString& output) {
    State& state = *m_state;
    const QString shownOutput = QDir::toNativeSeparators(output);
    // Once broken, or past the last part, every further frame is refused.
    if (state.broken || state.part >= state.parts.size())
        return QStringLiteral("\"%1\": more frames than \"%2\" holds.")
            .arg(shownOutput, state.input);
    if (frame.width() != state.width || frame.height() != state.height)
        return QStringLiteral("\"%1\": a frame of %2 x %3, and \"%4\" holds frames of %5 x %6.")
            .arg(shownOutput)
            .arg(frame.width())
            .arg(frame.height())
            .arg(state.input)
            .arg(state.width)
            .arg(state.height);
    const Hdf5Lock lock;
    Part& part = state.parts[state.part];
    // In a 3-D dataset the frame sits at start (frame, 0, 0) with count (1, height, width). For a
    // 2-D dataset, skip drops the leading frame axis.
    const std::array<hsize_t, 3> start{state.frame, 0, 0};
    const std::array<hsize_t, 3> count{1, hsize_t(frame.height()), hsize_t(frame.width())};
    const std::size_t skip = part.rank == 3 ? 0 : 1;
    const Handle memory(H5Screate_simple(2, count.data() + 1, nullptr), H5Sclose);
    // Float32 keeps this default. HDF5 converts each memory type to the dataset's stored type as
    // it writes.
    hid_t memoryType = H5T_NATIVE_FLOAT;
    switch (frame.type()) {
    case SampleType::UInt8:
        memoryType = H5T_NATIVE_UINT8;
        break;
    case SampleType::UInt16:
        memoryType = H5T_NATIVE_UINT16;
        break;
    case SampleType::Int32:
        memoryType = H5T_NATIVE_INT32;
        break;
    case SampleType::UInt32:
        memoryType = H5T_NATIVE_UINT32;
        break;
    case SampleType::Float32:
        break;
    }
    if (H5Sselect_hyperslab(part.space.id(), H5S_SELECT_SET, start.data() + skip, nullptr,
                            count.data() + skip, nullptr) < 0 ||
        H5Dwrite(part.dataset.id(), memoryType, memory.id(), part.space.id(), H5P_DEFAULT,
                 frame.bytes().data()) < 0) {
        // Being broken makes later addFrame and finish calls fail, rather than leaving a frame
        // unwritten.
        state.broken = true;
        return QStringLiteral("\"%1\": a frame could not be stored (out of memory?).")
            .arg(shownOutput);
    }
    // After the last frame of a part, writing moves to the next part. A part of 3 frames takes
    // frames 0, 1 and 2, and then part advances.
    if (++state.frame == part.frames) {
        state.frame = 0;
        ++state.part;
    }
    return {};
}

QByteArray Hdf5FrameWriter::finish(const QString& output, QString& error) {
    State& state = *m_state;
    const QString shownOutput = QDir::toNativeSeparators(output);
    // part equals the number of parts only once every frame of every part was written.
    if (state.broken || state.part != state.parts.size()) {
        error = QStringLiteral("\"%1\": not every frame of \"%2\" was stored.")
                    .arg(shownOutput, state.input);
        return {};
    }
    const Hdf5Lock lock;
    state.parts.clear(); // the datasets closed, so that the image is complete
    QByteArray bytes = fileImage(state.output.id());
    // An empty image is reported as failure.
    if (bytes.isEmpty())
        error = QStringLiteral("\"%1\": the HDF5 file could not be made (out of memory?).")
                    .arg(shownOutput);
    return bytes;
}

} // namespace rowshift
