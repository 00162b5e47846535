#pragma once

#include "frame/PixelMask.h"

#include <QString>

namespace rowshift {

// A detector mask from a file: one frame in any format frames are read in
// (TIFF, HDF5 dataset, NeXus, CBF, FITS, PNG), every pixel that is not 0
// masked (the NeXus pixel_mask convention).
struct MaskFileRead {
    PixelMask mask;
    QString error; // names the file
    bool ok() const { return error.isEmpty(); }
};

MaskFileRead readMaskFile(const QString& input);

} // namespace rowshift
