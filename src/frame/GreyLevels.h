#pragma once

#include "frame/Frame.h"

#include <QImage>

namespace rowshift {

// An image of any format as a uint8 frame of its grey levels (Qt's qGray of
// each pixel): how colour images are read as frames, and how the window
// hands its image to the finder.
Frame greyLevels(const QImage& image);

} // namespace rowshift
