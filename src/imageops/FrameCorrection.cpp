/*
 * Builds corrected frames without a window. The two canvas paths load the picture into a fresh
 * Canvas and read back its image; the correcting one also turns persistence off and sets the scale
 * before correctRows runs. The 16-bit path copies samples itself into a 512 x 512 grey16 image and
 * hands it to shiftRows. A null result means a wrong format, a failed allocation or a refused
 * shift.
 */
#include "imageops/FrameCorrection.h"

#include "canvas/Canvas.h"

#include <algorithm>
#include <limits>

namespace rowshift {

namespace {

constexpr int Size = Canvas::Size;
constexpr quint16 White16 = std::numeric_limits<quint16>::max();

} // namespace

QImage loadedFrame(const QImage& picture) {
    Canvas canvas;
    canvas.setBackgroundPicture(picture);
    return canvas.image();
}

QImage correctedFrame(const QImage& picture, RowShiftTable shifts) {
    Canvas canvas;
    // LOAD: picture, persistence off, image scale.
    canvas.setBackgroundPicture(picture);
    canvas.setPersistent(false);
    canvas.setScale(0, 511, 511, 0);
    // CORRECT.
    correctRows(canvas, shifts);
    return canvas.image();
}

QImage correctedGrey16Frame(const QImage& picture, RowShiftTable shifts) {
    if (picture.format() != QImage::Format_Grayscale16)
        return {};
    QImage frame(Size, Size, QImage::Format_Grayscale16);
    if (frame.isNull())
        return {};
    const int width = std::min(picture.width(), Size);
    const int height = std::min(picture.height(), Size);
    // Pixels beyond the picture stay white. For example, a 300 x 600 picture copies 300 samples
    // into each of rows 0 to 511, and the last 212 of each row are filled with 65535.
    for (int row = 0; row < Size; ++row) {
        auto* dst = reinterpret_cast<quint16*>(frame.scanLine(row));
        int copied = 0;
        if (row < height) {
            const auto* src = reinterpret_cast<const quint16*>(picture.constScanLine(row));
            std::copy(src, src + width, dst);
            copied = width;
        }
        std::fill(dst + copied, dst + Size, White16);
    }
    if (!shiftRows(frame, shifts))
        return {};
    return frame;
}

} // namespace rowshift
