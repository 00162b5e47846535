#pragma once

#include "frame/Hdf5Library.h"
#include "frame/NexusProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <span>

namespace rowshift {

// Writing NeXus files: HDF5 files built in memory (so that they reach the
// disk whole, through an atomic write) with text as UTF-8 strings of
// variable length, as h5py writes them. Every call must hold Hdf5Lock.

// A new HDF5 file that lives in memory until fileImage() takes its bytes.
Handle createFileInMemory();
// The bytes of such a file, complete; empty on failure.
QByteArray fileImage(hid_t file);

// A group, with its NX_class; the groups on its way must exist.
Handle createNexusGroup(hid_t parent, const char* name, const char* nxClass);
// Text attributes: one string, or an array of strings.
bool setTextAttribute(hid_t object, const char* name, const QString& value);
bool setTextArrayAttribute(hid_t object, const char* name, const QStringList& values);
bool setIntegerAttribute(hid_t object, const char* name, long long value);
// Datasets of text, of strings, of doubles; false on failure.
bool writeText(hid_t group, const char* name, const QString& value);
bool writeTextArray(hid_t group, const char* name, const QStringList& values);
Handle writeDoubles(hid_t group, const char* name, std::span<const double> values);

// The NXprocess `name` in `parent`, with the calibration as an NXnote in it.
bool writeNexusProcess(hid_t parent, const char* name, const NexusProcess& process);

} // namespace rowshift
