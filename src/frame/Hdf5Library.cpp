/*
 * Serialises and configures access to the HDF5 library, and opens input files for reading.
 * Hdf5Lock takes the shared mutex and turns off HDF5's automatic error printing. On its first use
 * it also adds the library's built-in plugin folder to the search path when that folder is absent.
 * openHdf5File checks the path with QFileInfo, then whether HDF5 recognises the file, then opens
 * it read-only, retrying with another open's settings. openHdf5ForReading turns the kind of
 * failure into a message naming the file, and textAttribute reads a single fixed- or
 * variable-length string attribute.
 */
#include "frame/Hdf5Library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <H5PLpublic.h>

#include <array>
#include <cstring>
#include <vector>

namespace rowshift {

std::mutex& hdf5Mutex() {
    // A function-local static is constructed once, on first call, and every caller shares it.
    static std::mutex mutex;
    return mutex;
}

namespace {

// Libraries from 1.10.1 on can be told where plugins are. The folder the
// library was built with is searched by default, unless HDF5_PLUGIN_PATH
// replaces it; then it is added at the end of that list.
void searchOwnPluginFolder() {
#ifdef H5_DEFAULT_PLUGINDIR
    unsigned count = 0;
    // If the search path cannot be counted, nothing is added.
    if (H5PLsize(&count) < 0)
        return;
    const QByteArray own = QByteArray(H5_DEFAULT_PLUGINDIR);
    for (unsigned i = 0; i < count; ++i) {
        std::array<char, 4096> folder{};
        // A match means the built-in folder is searched already, so it is not added twice.
        if (H5PLget(i, folder.data(), folder.size()) > 0 && QByteArray(folder.data()) == own)
            return;
    }
    // Appended at the end, so folders named by HDF5_PLUGIN_PATH are searched first.
    H5PLappend(own.constData());
#endif
}

} // namespace

Hdf5Lock::Hdf5Lock() : m_lock(hdf5Mutex()) {
    // Turning off automatic error printing keeps HDF5's error stack off the output; failures are
    // reported through return values instead.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    // The comma expression runs searchOwnPluginFolder only once, on the first lock and while
    // holding it; static initialisation guarantees the single run.
    static const bool searched = (searchOwnPluginFolder(), true);
    Q_UNUSED(searched);
}

Handle readingAccess() {
    Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    // Reading takes no file locks. The second argument lets the open go ahead where the file
    // system does not support locking. A strong close degree closes every object still open in the
    // file when the file is closed.
    H5Pset_file_locking(access.id(), false, true);
    H5Pset_fclose_degree(access.id(), H5F_CLOSE_STRONG);
    return access;
}

namespace {

bool isHdf5File(const QByteArray& path, hid_t access) {
#if H5_VERSION_GE(1, 12, 0)
    return H5Fis_accessible(path.constData(), access) > 0;
#else
    Q_UNUSED(access);
    return H5Fis_hdf5(path.constData()) > 0;
#endif
}

// A file that this process holds open already (h5py in a Python session)
// is opened a second time only with that open's locking and close degree:
// h5py's default takes lock files. Then it is opened as that one was.
Handle openedAgain(const QByteArray& path) {
    const Handle access(H5Pcreate(H5P_FILE_ACCESS), H5Pclose);
    H5Pset_file_locking(access.id(), true, true);
    H5Pset_fclose_degree(access.id(), H5F_CLOSE_DEFAULT);
    return {H5Fopen(path.constData(), H5F_ACC_RDONLY, access.id()), H5Fclose};
}

} // namespace

Handle openHdf5File(const QString& file, Hdf5OpenFailure& failure) {
    const QFileInfo info(file);
    failure = !info.exists()       ? Hdf5OpenFailure::Missing
              : !info.isFile()     ? Hdf5OpenFailure::NotAFile
              : !info.isReadable() ? Hdf5OpenFailure::Unreadable
                                   : Hdf5OpenFailure::None;
    if (failure != Hdf5OpenFailure::None)
        return {};
    const QByteArray path = QFile::encodeName(file);
    const Handle access = readingAccess();
    if (!isHdf5File(path, access.id())) {
        failure = Hdf5OpenFailure::NotHdf5;
        return {};
    }
    Handle opened(H5Fopen(path.constData(), H5F_ACC_RDONLY, access.id()), H5Fclose);
    // A failed open is retried with default locking and close degree, which HDF5 requires when
    // this process already holds the file open with those settings.
    if (!opened.valid())
        opened = openedAgain(path);
    // Only when both opens fail is the file called damaged.
    if (!opened.valid())
        failure = Hdf5OpenFailure::Damaged;
    return opened;
}

Handle openHdf5ForReading(const QString& file, QString& error) {
    Hdf5OpenFailure failure = Hdf5OpenFailure::None;
    Handle opened = openHdf5File(file, failure);
    const QString shownFile = QDir::toNativeSeparators(file);
    switch (failure) {
    case Hdf5OpenFailure::None:
        break;
    case Hdf5OpenFailure::Missing:
        error = QStringLiteral("\"%1\": no such file (HDF5).").arg(shownFile);
        break;
    case Hdf5OpenFailure::NotAFile:
        error = QStringLiteral("\"%1\" is not a file (HDF5).").arg(shownFile);
        break;
    case Hdf5OpenFailure::Unreadable:
        error = QStringLiteral("\"%1\" cannot be read as HDF5: permission denied.").arg(shownFile);
        break;
    case Hdf5OpenFailure::NotHdf5:
        error = QStringLiteral("\"%1\" is not an HDF5 file.").arg(shownFile);
        break;
    case Hdf5OpenFailure::Damaged:
        error = QStringLiteral("\"%1\" could not be opened: the HDF5 file is truncated or damaged.")
                    .arg(shownFile);
        break;
    }
    return opened;
}

QByteArray textAttribute(hid_t object, const char* name) {
    if (H5Aexists(object, name) <= 0)
        return {};
    const Handle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
    if (!attribute.valid())
        return {};
    const Handle stored(H5Aget_type(attribute.id()), H5Tclose);
    const Handle space(H5Aget_space(attribute.id()), H5Sclose);
    if (!stored.valid() || H5Tget_class(stored.id()) != H5T_STRING || !space.valid() ||
        H5Sget_simple_extent_npoints(space.id()) != 1)
        return {};
    if (H5Tis_variable_str(stored.id()) > 0) {
        // A variable-length string is read as a C string that HDF5 allocates; it is copied, at
        // most 4096 bytes by strnlen, then freed.
        const Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
        H5Tset_size(memory.id(), H5T_VARIABLE);
        H5Tset_cset(memory.id(), H5Tget_cset(stored.id()));
        char* text = nullptr;
        if (H5Aread(attribute.id(), memory.id(), &text) < 0 || !text)
            return {};
        QByteArray value(text, qsizetype(strnlen(text, 4096)));
        H5free_memory(text);
        return value;
    }
    const std::size_t size = H5Tget_size(stored.id());
    // Fixed-length strings of size zero or over 4096 bytes are not read.
    if (size == 0 || size > 4096)
        return {};
    const Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
    // The memory type is one byte longer than the stored string, so HDF5 terminates it: a stored
    // size of 8 is read into 9 bytes, the last one zero.
    H5Tset_size(memory.id(), size + 1);
    QByteArray text(qsizetype(size + 1), '\0');
    if (H5Aread(attribute.id(), memory.id(), text.data()) < 0)
        return {};
    // Construction stops at the first NUL, so any null padding of the stored string is dropped.
    return QByteArray(text.constData());
}

} // namespace rowshift
