/*
 * Builds NeXus output in an HDF5 file held in memory and returns the file's bytes.
 * createFileInMemory makes the file, the writers add groups tagged with NX_class, text and number
 * datasets and attributes, writeNexusProcess records an NXprocess from a NexusProcess, and
 * fileImage flushes and copies the whole file out. None of these functions take the HDF5 lock
 * themselves.
 */
#include "frame/NexusWriting.h"

#include <vector>

namespace rowshift {

namespace {

// Variable-length UTF-8 strings: what h5py reads back as str.
Handle textType() {
    // A copy of the C string type made variable length, so each value is written through a
    // pointer, and marked UTF-8.
    Handle type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type.id(), H5T_VARIABLE);
    H5Tset_cset(type.id(), H5T_CSET_UTF8);
    return type;
}

// The pointers are taken only after bytes has stopped growing, and this object must outlive the
// write, because HDF5 reads the values through them.
struct TextValues {
    std::vector<QByteArray> bytes;
    std::vector<const char*> pointers;
    explicit TextValues(const QStringList& values) {
        for (const QString& value : values)
            bytes.push_back(value.toUtf8());
        for (const QByteArray& value : bytes)
            pointers.push_back(value.constData());
    }
};

// Scalar means one value with no dimension; otherwise a 1-D space of count values, which may be 0.
Handle spaceOf(hsize_t count, bool scalar) {
    if (scalar)
        return Handle(H5Screate(H5S_SCALAR), H5Sclose);
    return Handle(H5Screate_simple(1, &count, nullptr), H5Sclose);
}

// An existing attribute is deleted first, since H5Acreate2 fails on a name already taken; in the
// scalar case the single pointer in text.pointers is the value.
bool textAttributeOf(hid_t object, const char* name, const QStringList& values, bool scalar) {
    const Handle type = textType();
    const Handle space = spaceOf(hsize_t(values.size()), scalar);
    if (H5Aexists(object, name) > 0)
        H5Adelete(object, name);
    const Handle attribute(
        H5Acreate2(object, name, type.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    const TextValues text(values);
    return attribute.valid() && H5Awrite(attribute.id(), type.id(), text.pointers.data()) >= 0;
}

// Unlike attributes, a dataset name already in the group is not replaced: H5Dcreate2 fails and the
// call returns false.
bool textDatasetOf(hid_t group, const char* name, const QStringList& values, bool scalar) {
    const Handle type = textType();
    const Handle space = spaceOf(hsize_t(values.size()), scalar);
    const Handle dataset(
        H5Dcreate2(group, name, type.id(), space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
        H5Dclose);
    const TextValues text(values);
    return dataset.valid() && H5Dwrite(dataset.id(), type.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                       text.pointers.data()) >= 0;
}

} // namespace

// The core driver grows the image by 1 MiB at a time, and a backing store of 0 keeps it out of the
// file system; the name only labels it.
Handle createFileInMemory() {
    const Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // Grown a megabyte at a time, never written to a file of its own.
    H5Pset_fapl_core(access.id(), std::size_t(1) << 20, 0);
    return Handle(H5Fcreate("rowshift-in-memory.h5", H5F_ACC_TRUNC, H5P_DEFAULT, access.id()),
                  H5Fclose);
}

// The flush puts every pending write into the image; the first call with no buffer gives the size,
// the second copies it, and a short copy gives an empty result.
QByteArray fileImage(hid_t file) {
    if (H5Fflush(file, H5F_SCOPE_GLOBAL) < 0)
        return {};
    const ssize_t size = H5Fget_file_image(file, nullptr, 0);
    if (size <= 0)
        return {};
    QByteArray bytes(qsizetype(size), '\0');
    if (H5Fget_file_image(file, bytes.data(), std::size_t(size)) != size)
        return {};
    return bytes;
}

// When NX_class cannot be set, an invalid handle is returned; the group itself remains in the
// file.
Handle createNexusGroup(hid_t parent, const char* name, const char* nxClass) {
    Handle group(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (group.valid() && !setTextAttribute(group.id(), "NX_class", QString::fromLatin1(nxClass)))
        return {};
    return group;
}

bool setTextAttribute(hid_t object, const char* name, const QString& value) {
    return textAttributeOf(object, name, {value}, true);
}

bool setTextArrayAttribute(hid_t object, const char* name, const QStringList& values) {
    return textAttributeOf(object, name, values, false);
}

// Stored as 64-bit little-endian on any platform; HDF5 converts from the native long long on
// writing.
bool setIntegerAttribute(hid_t object, const char* name, long long value) {
    const Handle space(H5Screate(H5S_SCALAR), H5Sclose);
    const Handle attribute(
        H5Acreate2(object, name, H5T_STD_I64LE, space.id(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    return attribute.valid() && H5Awrite(attribute.id(), H5T_NATIVE_LLONG, &value) >= 0;
}

bool writeText(hid_t group, const char* name, const QString& value) {
    return textDatasetOf(group, name, {value}, true);
}

bool writeTextArray(hid_t group, const char* name, const QStringList& values) {
    return textDatasetOf(group, name, values, false);
}

// An empty span creates a dataset of 0 values without writing; the dataset's handle is returned,
// or an invalid one when creating or writing fails.
Handle writeDoubles(hid_t group, const char* name, std::span<const double> values) {
    const Handle space = spaceOf(hsize_t(values.size()), false);
    Handle dataset(
        H5Dcreate2(group, name, H5T_IEEE_F64LE, space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
        H5Dclose);
    if (!dataset.valid() || (!values.empty() && H5Dwrite(dataset.id(), H5T_NATIVE_DOUBLE, H5S_ALL,
                                                         H5S_ALL, H5P_DEFAULT, values.data()) < 0))
        return {};
    return dataset;
}

// Each write runs only while ok still holds, so the first failure skips the rest; the options
// group is still created after an earlier failure, and the calibration group only when a
// calibration document is given, with its file name written even when empty.
bool writeNexusProcess(hid_t parent, const char* name, const NexusProcess& process) {
    const Handle group = createNexusGroup(parent, name, "NXprocess");
    if (!group.valid())
        return false;
    bool ok = writeText(group.id(), "program", process.program) &&
              writeText(group.id(), "version", process.version) &&
              writeText(group.id(), "date", process.date) &&
              writeTextArray(group.id(), "input", process.inputs);
    const Handle options = createNexusGroup(group.id(), "options", "NXnote");
    ok = ok && options.valid() &&
         writeText(options.id(), "type", QStringLiteral("application/json")) &&
         writeText(options.id(), "data", QString::fromUtf8(process.options));
    if (!process.calibration.isEmpty()) {
        const Handle calibration = createNexusGroup(group.id(), "calibration", "NXnote");
        ok = ok && calibration.valid() &&
             writeText(calibration.id(), "type", QStringLiteral("application/json")) &&
             writeText(calibration.id(), "file_name", process.calibrationFile) &&
             writeText(calibration.id(), "description",
                       QStringLiteral("rowshift calibration: the row shifts applied")) &&
             writeText(calibration.id(), "data", QString::fromUtf8(process.calibration));
    }
    return ok;
}

} // namespace rowshift
