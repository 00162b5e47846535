#pragma once

#include "frame/PixelMask.h"

#include <QString>

#include <optional>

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

// The bad pixels the user gives for frames of `input`: the mask file (none
// when empty) and the detector's own pixel_mask where the input is a NeXus
// file that holds one, both counted.
struct GivenMask {
    std::optional<PixelMask> mask; // none: nothing given
    QString error;                 // names the file
    bool ok() const { return error.isEmpty(); }
};

GivenMask givenMaskFor(const QString& maskFile, const QString& input);

} // namespace rowshift
