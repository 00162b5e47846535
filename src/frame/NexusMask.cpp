/*
 * Finds and reads the detector's pixel_mask that belongs to a resolved frame dataset in a NeXus
 * file. maskPath looks first at the dataset's own parent group, then walks the dataset's top-level
 * entry for NXdetector groups holding a pixel_mask, and refuses when there are several.
 * readNexusPixelMask does that lookup under the HDF5 lock, releases it, then reads the mask as a
 * frame and checks its frame count, sample type and size. pixelMaskOfInput ties this to an input
 * as the user writes it by resolving its frames first.
 */
#include "frame/NexusMask.h"

#include "frame/FrameInput.h"
#include "frame/Hdf5FrameSource.h"
#include "frame/Hdf5Library.h"
#include "frame/NexusData.h"

#include <QDir>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace rowshift {

namespace {

struct DetectorWalk {
    QString prefix;
    QStringList masks; // pixel_mask datasets of NXdetector groups
    bool tooDeep = false;
};

// Only hard links are followed, with the same depth guard as the frame walk; a group counts when
// its NX_class is NXdetector and it holds a pixel_mask link. The walk stops once more than 8 are
// found, since any count above one is refused.
herr_t visitDetector(hid_t group, const char* name, const H5L_info_t* info, void* data) {
    auto& walk = *static_cast<DetectorWalk*>(data);
    if (std::count(name, name + std::strlen(name), '/') >= MaxGroupDepth) {
        walk.tooDeep = true;
        return 1;
    }
    if (info->type != H5L_TYPE_HARD)
        return 0;
    const Handle object(H5Oopen(group, name, H5P_DEFAULT), H5Oclose);
    if (!object.valid() || H5Iget_type(object.id()) != H5I_GROUP ||
        textAttribute(object.id(), "NX_class") != "NXdetector" ||
        H5Lexists(object.id(), "pixel_mask", H5P_DEFAULT) <= 0)
        return 0;
    walk.masks << walk.prefix + QString::fromUtf8(name) + QStringLiteral("/pixel_mask");
    return walk.masks.size() > 8 ? 1 : 0;
}

// The first component of the path: "/entry/data/data" gives "/entry"; "/data" gives "/" because
// there is no later slash.
QString entryOf(const QString& dataset) {
    const qsizetype next = dataset.indexOf(QLatin1Char('/'), 1);
    return next < 0 ? QStringLiteral("/") : dataset.left(next);
}

QString parentOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// The mask's path; empty when there is none; error set when it cannot be
// told which.
QString maskPath(hid_t file, const QString& dataset, const QString& shownFile, QString& error) {
    // The frames' own detector group wins, so a file with several masked detectors still resolves
    // when the frames lie inside one of them.
    const QString parent = parentOf(dataset);
    {
        const Handle group(H5Oopen(file, parent.toUtf8().constData(), H5P_DEFAULT), H5Oclose);
        if (group.valid() && textAttribute(group.id(), "NX_class") == "NXdetector" &&
            H5Lexists(group.id(), "pixel_mask", H5P_DEFAULT) > 0)
            return parent + QStringLiteral("/pixel_mask");
    }
    const QString entry = entryOf(dataset);
    // "/entry" becomes the prefix "/entry/"; the root stays "/".
    DetectorWalk walk{entry == QStringLiteral("/") ? entry : entry + QLatin1Char('/'), {}, false};
    const Handle group(H5Gopen2(file, entry.toUtf8().constData(), H5P_DEFAULT), H5Gclose);
    if (!group.valid() ||
        H5Lvisit(group.id(), H5_INDEX_NAME, H5_ITER_INC, visitDetector, &walk) < 0 ||
        walk.tooDeep) {
        // A failed open, a failed walk and a walk that went too deep all give this message.
        error = QStringLiteral("\"%1\": the groups of the HDF5 file could not be walked for a "
                               "pixel mask; the file is damaged.")
                    .arg(shownFile);
        return {};
    }
    if (walk.masks.size() > 1) {
        error = QStringLiteral("\"%1\": the HDF5 file has several detectors with a pixel mask "
                               "(%2); it cannot be told which belongs to the frames.")
                    .arg(shownFile, walk.masks.join(QStringLiteral(", ")));
        return {};
    }
    // value(0) gives an empty path when no detector has a mask, which is not an error.
    return walk.masks.value(0);
}

} // namespace

NexusMaskRead readNexusPixelMask(const QString& file, const QString& dataset, int width,
                                 int height) {
    NexusMaskRead result;
    const QString shownFile = QDir::toNativeSeparators(file);
    {
        const Hdf5Lock lock;
        const Handle opened = openHdf5ForReading(file, result.error);
        if (!opened.valid())
            return result;
        result.path = maskPath(opened.id(), dataset, shownFile, result.error);
    }
    // No error and no path: the file has no mask, and mask stays empty.
    if (!result.ok() || result.path.isEmpty())
        return result;
    OpenedFrameSource opened = openHdf5FrameSource(file, result.path);
    // A failed open becomes a FrameRead carrying its error, so one check below covers both
    // failures.
    FrameRead read = opened.ok() ? opened.source->read(0) : FrameRead{{}, opened.error};
    // More than one frame, such as a 3-D stack, or a frame of Float32 samples is refused as not a
    // mask.
    if (read.ok() && (opened.source->frameCount() != 1 || read.frame.type() == SampleType::Float32))
        read.error = QStringLiteral("\"%1:%2\" is not a mask: a mask is one 2-D frame of integers.")
                         .arg(shownFile, result.path);
    else if (read.ok() && width > 0 && height > 0 &&
             (read.frame.width() != width || read.frame.height() != height))
        read.error = QStringLiteral("\"%1:%2\" is a mask of %3 x %4 pixels, and the frames are "
                                    "%5 x %6.")
                         .arg(shownFile, result.path)
                         .arg(read.frame.width())
                         .arg(read.frame.height())
                         .arg(width)
                         .arg(height);
    if (!read.ok()) {
        result.error = read.error;
        return result;
    }
    result.mask = std::move(read.frame);
    return result;
}

InputMaskRead pixelMaskOfInput(const QString& input) {
    InputMaskRead result;
    const FrameInput named = inputOf(input);
    if (named.format != InputFormat::Hdf5)
        return result;
    // A file or group named alone: the frames NeXus points to; a dataset
    // named: that one.
    const NexusData resolved = resolveNexusData(named.file, named.dataset);
    // When resolving fails, for instance with several candidate datasets, the named dataset is
    // used instead and that error is dropped, so a mask can still be found.
    const QString dataset = resolved.ok() ? resolved.datasets.constFirst() : named.dataset;
    NexusMaskRead read = readNexusPixelMask(named.file, dataset, 0, 0);
    result.error = std::move(read.error);
    result.path = std::move(read.path);
    if (read.mask)
        result.mask = maskFromFrame(*read.mask);
    return result;
}

} // namespace rowshift
