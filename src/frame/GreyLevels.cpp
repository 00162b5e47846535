/*
 * Converts a QImage of any format to a uint8 frame of qGray levels. It converts to RGB32 first so
 * that each pixel is read as one QRgb, whatever the source format.
 */
#include "frame/GreyLevels.h"

namespace rowshift {

Frame greyLevels(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Frame frame(image.width(), image.height(), SampleType::UInt8);
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        auto row = frame.row<std::uint8_t>(y);
        for (int x = 0; x < rgb.width(); ++x)
            row[std::size_t(x)] = std::uint8_t(qGray(pixels[x]));
    }
    return frame;
}

} // namespace rowshift
