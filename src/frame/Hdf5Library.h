#pragma once

#include <QByteArray>
#include <QString>

#include <hdf5.h>

#include <mutex>
#include <utility>

namespace rowshift {

// What every reader and writer of HDF5 files here shares: one lock around
// the library (Debian builds it without thread safety), its error stack kept
// off the terminal, its filter plugins found, and identifiers that close
// themselves.

// Every call into the HDF5 library holds this mutex.
std::mutex& hdf5Mutex();

// Taken around every group of HDF5 calls. Keeps HDF5 from printing its
// error stack (it would on the first failure), and makes sure, once, that
// the folder of filter plugins this library was built with (Debian's:
// LZ4, bitshuffle, LZF, blosc, bzip2) is searched even when
// HDF5_PLUGIN_PATH names other folders: detector files need no setting
// from the user.
class Hdf5Lock {
public:
    Hdf5Lock();

private:
    std::lock_guard<std::mutex> m_lock;
};

// An HDF5 identifier closed by its own close function; the lock must be held
// when it is closed.
class Handle {
public:
    using Close = herr_t (*)(hid_t);
    Handle() = default;
    Handle(hid_t id, Close close) : m_id(id), m_close(close) {}
    Handle(Handle&& other) noexcept
        : m_id(std::exchange(other.m_id, H5I_INVALID_HID)), m_close(other.m_close) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(m_id, other.m_id);
        std::swap(m_close, other.m_close);
        return *this;
    }
    ~Handle() {
        if (m_id >= 0)
            m_close(m_id);
    }
    hid_t id() const { return m_id; }
    bool valid() const { return m_id >= 0; }

private:
    hid_t m_id = H5I_INVALID_HID;
    Close m_close = nullptr;
};

// A file access list for reading: no lock files, and every object closes
// with the file.
Handle readingAccess();

// Why an HDF5 file could not be opened for reading, for each reader to word.
enum class Hdf5OpenFailure {
    None,
    Missing,
    NotAFile,
    Unreadable, // permission denied
    NotHdf5,
    Damaged, // HDF5 by its signature, but the library cannot open it
};

// The file opened for reading with readingAccess() (the lock held), or
// again as this process holds it open already; else an invalid handle and
// why.
Handle openHdf5File(const QString& file, Hdf5OpenFailure& failure);

// The same, with `error` set to one message naming the file as HDF5.
Handle openHdf5ForReading(const QString& file, QString& error);

// A text attribute of an object (fixed or variable length, one value), or
// empty when it has none or it is no text. At most 4096 bytes are read.
QByteArray textAttribute(hid_t object, const char* name);

} // namespace rowshift
