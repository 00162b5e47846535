#pragma once

#include "frame/Frame.h"
#include "frame/PixelMask.h"

#include <QString>

#include <optional>

namespace rowshift {

// The detector's own mask in a NeXus file: the `pixel_mask` of the
// NXdetector beside the frames (non-zero: a pixel not to be used; NeXus
// sets bits for dead, hot, gap ... pixels), read as a frame of the frames'
// size.
struct NexusMaskRead {
    std::optional<Frame> mask; // none: the file has no such mask
    QString path;              // the mask's dataset, when there is one
    QString error;             // names the file as HDF5

    bool ok() const { return error.isEmpty(); }
};

// Looks in the NXentry that holds `dataset` (the frames, as resolved):
// the NXdetector group the dataset lies in, else the one NXdetector of the
// entry that holds a pixel_mask. Several such detectors, a mask that is not
// 2-D integers, or one of another size than `width` x `height` (any size
// when they are 0) are refused by name.
NexusMaskRead readNexusPixelMask(const QString& file, const QString& dataset, int width,
                                 int height);

// The detector's pixel_mask beside the frames an input names as the user
// writes it ("scan.nxs", "scan.h5:/entry/data/data"), as a mask (non-zero =
// bad, reason Given); no mask for an input that is not HDF5 or whose file
// has none.
struct InputMaskRead {
    std::optional<PixelMask> mask;
    QString path;  // the mask's dataset, when there is one
    QString error; // names the file as HDF5
    bool ok() const { return error.isEmpty(); }
};
InputMaskRead pixelMaskOfInput(const QString& input);

} // namespace rowshift
