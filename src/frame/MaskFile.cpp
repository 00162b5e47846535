#include "frame/MaskFile.h"

#include "frame/FrameSource.h"

#include <QDir>

namespace rowshift {

MaskFileRead readMaskFile(const QString& input) {
    MaskFileRead result;
    const OpenedFrameSource opened = openFrameSource(input, ColourImages::Grey);
    if (!opened.ok()) {
        result.error = opened.error;
        return result;
    }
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

} // namespace rowshift
