#pragma once

#include "frame/Frame.h"
#include "io/ImageFiles.h"

#include <QImage>
#include <QString>

namespace rowshift {

// Detector frames for the window, which shows pictures: a frame as a grey
// image, and the window's LOAD for files Qt cannot read but the frame
// readers can.

// uint8 frames as 8-bit grey and uint16 as 16-bit grey, sample for sample
// (as Qt reads grey TIFFs); int32, uint32 and float32 frames spread
// linearly from their lowest to their highest finite value over 16-bit grey
// (not-a-number black). Null when memory runs out.
QImage greyImage(const Frame& frame);

// The image LOAD shows of fileName: a FITS image (its first frame, up to
// MaxImagePixels) as greyImage shows it, anything else as loadImage reads it;
// in the window's pixel format, or the message naming the file.
LoadedImage loadImageOrFrame(const QString& fileName);

} // namespace rowshift
