#pragma once

#include "frame/FrameSource.h"

namespace rowshift {

// An image that Qt's image plugins read (PNG, BMP, JPEG ...), as one frame:
// 8-bit grey as uint8, 16-bit grey as uint16. An image of any other format
// whose pixels are all grey (an 8-bit BMP with its grey palette, a 24-bit
// BMP of grey pixels) is read as uint8 grey levels, losing nothing; one that
// holds colour is refused, or with ColourImages::Grey read as its grey level
// (qGray). The same checks as the window's LOAD apply (size limit, cut-short
// BMPs), and Qt's own warnings go into the message rather than to standard
// error.
OpenedFrameSource openQtImageFrameSource(const QString& fileName, ColourImages colour);

} // namespace rowshift
