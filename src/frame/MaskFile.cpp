/*
 * Reads a user's mask file as one frame through the common frame-source opener and turns it into a
 * pixel mask, then combines it with the detector's own pixel_mask found beside an HDF5 input.
 * givenMaskFor reads the file mask first, then asks pixelMaskOfInput, and returns whichever of the
 * two exists, or both merged when their sizes agree. Any read failure or size clash becomes the
 * error and ends the call.
 */
#include "frame/MaskFile.h"

#include "frame/FrameSource.h"
#include "frame/NexusMask.h"

#include <QDir>

namespace rowshift {

MaskFileRead readMaskFile(const QString& input) {
    MaskFileRead result;
    const OpenedFrameSource opened = openFrameSource(input, ColourImages::Grey);
    if (!opened.ok()) {
        result.error = opened.error;
        return result;
    }
    // A stack such as a 3-frame TIFF is refused outright rather than reduced to its first frame.
    if (opened.source->frameCount() != 1) {
        result.error = QStringLiteral("the mask \"%1\" holds %2 frames; a mask is one frame.")
                           .arg(QDir::toNativeSeparators(input))
                           .arg(opened.source->frameCount());
        return result;
    }
    const FrameRead read = opened.source->read(0);
    if (!read.ok()) {
        result.error = read.error;
        return result;
    }
    result.mask = maskFromFrame(read.frame);
    return result;
}

GivenMask givenMaskFor(const QString& maskFile, const QString& input) {
    GivenMask given;
    // An empty maskFile means no file mask; the detector's mask is still looked for below.
    if (!maskFile.isEmpty()) {
        MaskFileRead read = readMaskFile(maskFile);
        if (!read.ok()) {
            given.error = std::move(read.error);
            return given;
        }
        given.mask = std::move(read.mask);
    }
    // Runs even when a mask file was read, so a detector mask that cannot be read stops the call
    // too.
    InputMaskRead detector = pixelMaskOfInput(input);
    if (!detector.ok()) {
        given.error = std::move(detector.error);
        return given;
    }
    if (!detector.mask)
        return given;
    if (!given.mask) {
        given.mask = std::move(detector.mask);
        return given;
    }
    // With a 1024 x 512 file mask and a 1030 x 514 detector mask, maskSizeProblem returns a
    // non-empty text and the message names both sizes.
    if (QString problem = maskSizeProblem(*detector.mask, given.mask->width(),
                                          given.mask->height());
        !problem.isEmpty()) {
        given.error = QStringLiteral("the mask \"%1\" is %2 x %3 pixels, the detector's own "
                                     "\"%4\" %5 x %6: they cannot both be for these frames.")
                          .arg(QDir::toNativeSeparators(maskFile))
                          .arg(given.mask->width())
                          .arg(given.mask->height())
                          .arg(detector.path)
                          .arg(detector.mask->width())
                          .arg(detector.mask->height());
        return given;
    }
    // The detector's mask is folded into the file's mask through include, so the mask returned is
    // the file's.
    given.mask->include(*detector.mask);
    return given;
}

} // namespace rowshift
