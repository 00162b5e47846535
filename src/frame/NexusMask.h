#pragma once

#include "frame/Frame.h"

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
// 2-D integers, or one of another size than `width` x `height` are
// refused by name.
NexusMaskRead readNexusPixelMask(const QString& file, const QString& dataset, int width,
                                 int height);

} // namespace rowshift
