#pragma once

#include <QString>

#include <optional>

namespace rowshift {

// Which frames an input names, as the user writes it. Every front end and
// every reader asks here, so that "FILE", "FILE:/dataset" and "FILE[N]" mean
// the same everywhere:
//
//   FILE                        every frame of the file: a TIFF's pages, a
//                               FITS file's first image, an image Qt reads
//   FILE.h5:/path/to/dataset    a dataset of an HDF5 file (FILE ending in
//                               .h5, .hdf5, .hdf, .he5, .nxs or .nx5, any case)
//   FILE.fits[N]                HDU N of a FITS file (0 the primary HDU)
//   FILE.h5, FILE.nxs ...       an HDF5 file named alone (dataset "/"): the
//                               frames NeXus's default attributes or the
//                               file's contents point to (frame/NexusData);
//                               FILE.h5:/group the same within a group
//   FILE.cbf                    a CBF file (libcbf)
//
// A file that exists under the whole name is that file, whatever colons or
// brackets the name holds (a folder like "C:\data", a file named "run:3.tif").
// TIFF, FITS, HDF5 and CBF files are told by their contents; a file whose
// name says HDF5 or CBF and whose contents do not is refused as such.

enum class InputFormat {
    Tiff,  // libtiff reads it, every page a frame
    Fits,  // plain, gzip- or tile-compressed; `hdu` when one is named
    Hdf5,  // `dataset` of the file ("/" for the file named alone)
    Cbf,   // through libcbf
    Other, // an image for Qt's readers, or a file that is missing or cannot
           // be read: opening it says which
};

struct FrameInput {
    QString name; // as the user wrote it, for messages
    QString file; // the file that is read
    InputFormat format = InputFormat::Other;
    QString dataset;        // Hdf5: the dataset's (or group's) path, from "/"
    std::optional<int> hdu; // Fits: the HDU written "FILE[N]"
};

FrameInput inputOf(const QString& input);

// The file an input reads (what no output may replace).
QString inputFileOf(const QString& input);

} // namespace rowshift
