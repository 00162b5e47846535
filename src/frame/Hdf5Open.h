#pragma once

#include <QByteArray>

#include <hdf5.h>

namespace rowshift {

// Opens an HDF5 file for reading with the file access list `access` (the
// mutex held): without lock files, and with the close degree of whoever
// else in this process has it open. A file that another part of the
// process (h5py in a Python session) holds open with lock files, as HDF5
// does by default, is opened as that one is: HDF5 refuses a second open
// whose locking differs. A negative id when it cannot be opened.
hid_t openHdf5ForReading(const QByteArray& path, hid_t access);

} // namespace rowshift
