#pragma once

#include "frame/FrameLimits.h"
#include "frame/FrameSource.h"

#include <QString>

#include <QStringList>

#include <mutex>
#include <optional>

namespace rowshift {

// Frames from an HDF5 dataset, through the HDF5 C library: a 2-D dataset
// (rows x columns) is one frame, a 3-D one (frames x rows x columns, the
// NeXus layout) a series, read one frame at a time. Samples map onto the
// frame types: uint8, uint16, int32, uint32 and float32 as they are; int8
// and int16 become int32 and float16 and float64 become float32 (every
// count below 2^24 kept exactly); 64-bit integers are refused, as no frame
// type holds them all. Every HDF5 call is serialised (Debian's library is
// not thread-safe) and HDF5's own error stack is never printed: failures
// become one message naming the input.

// Every call into the HDF5 library, here and in the other readers and
// writers of HDF5 files, holds this mutex (frame/Hdf5Library).
std::mutex& hdf5Mutex();

// Frames of more than maxSamples samples are refused before any memory is
// set aside for them.
OpenedFrameSource openHdf5FrameSource(const QString& file, const QString& dataset,
                                      std::size_t maxSamples = MaxFrameSamples);
// Several datasets of one file, of frames of one size and type, read one
// after the other as one series (a master file linking its data files).
OpenedFrameSource openHdf5FrameSeries(const QString& file, const QStringList& datasets,
                                      std::size_t maxSamples = MaxFrameSamples);

// The datasets of an HDF5 file that can be read as frames: 2-D or 3-D, of
// integer or floating-point samples, reached through hard links or external
// links to datasets (a detector's master file links its data files; soft
// links only name again what the file holds, and groups in other files are
// not walked). Paths begin with "/", in the
// order the file stores them; at most MaxListedDatasets. error names the file
// when it cannot be read; an HDF5 file without such datasets is no error.
// Groups nested deeper than MaxGroupDepth are taken for a damaged file (a
// group that holds itself, which HDF5 would otherwise walk for ever).
constexpr int MaxListedDatasets = 1000;
constexpr int MaxGroupDepth = 64;
struct Hdf5DatasetList {
    QStringList datasets;
    QString error;

    bool ok() const { return error.isEmpty(); }
};
Hdf5DatasetList frameDatasets(const QString& file);

} // namespace rowshift
