/*
 * Turns frames into grey QImages and gives the window's loader a way into FITS files. greyImage
 * copies uint8 and uint16 rows unchanged into the matching grey format and rescales the other
 * types over 16-bit grey. loadImageOrFrame sends every input that inputOf does not call FITS to
 * loadImage. For FITS it opens a source capped at MaxImagePixels, reads frame 0 and converts the
 * grey image with rgb32Image. A failure to open or read returns a null image with the reader's
 * message.
 */
#include "frame/FrameImages.h"

#include "frame/FitsFrameSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace rowshift {

namespace {

template <class T> QImage spreadOverGrey16(const Frame& frame) {
    // Starting inverted lets the first finite sample set both bounds.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    for (const T value : frame.samples<T>())
        if (std::isfinite(double(value))) {
            low = std::min(low, double(value));
            high = std::max(high, double(value));
        }
    QImage image(frame.width(), frame.height(), QImage::Format_Grayscale16);
    // With low 100 and high 300 the scale is 327.675, so 200 becomes lround(32767.5) = 32768. A
    // frame of one value, or of no finite values, maps every pixel to 0.
    const double scale = high > low ? 65535.0 / (high - low) : 0.0;
    // A failed allocation leaves the image null, so the loop never runs and the null image is
    // returned.
    for (int y = 0; !image.isNull() && y < frame.height(); ++y) {
        auto* out = reinterpret_cast<quint16*>(image.scanLine(y));
        const auto row = frame.row<T>(y);
        for (std::size_t x = 0; x < row.size(); ++x)
            out[x] = std::isfinite(double(row[x]))
                         ? quint16(std::lround((double(row[x]) - low) * scale))
                         : quint16(0);
    }
    return image;
}

QImage copiedGrey(const Frame& frame, QImage::Format format) {
    QImage image(frame.width(), frame.height(), format);
    // Each row goes to its own scanLine, because QImage lines may be padded while frame rows are
    // not.
    for (int y = 0; !image.isNull() && y < frame.height(); ++y)
        std::memcpy(image.scanLine(y), frame.bytes().data() + std::size_t(y) * frame.rowBytes(),
                    frame.rowBytes());
    return image;
}

} // namespace

QImage greyImage(const Frame& frame) {
    switch (frame.type()) {
    case SampleType::UInt8:
        return copiedGrey(frame, QImage::Format_Grayscale8);
    case SampleType::UInt16:
        return copiedGrey(frame, QImage::Format_Grayscale16);
    default:
        break;
    }
    // Only int32, uint32 and float32 reach here.
    return visitSampleType(frame.type(),
                           [&](auto zero) { return spreadOverGrey16<decltype(zero)>(frame); });
}

LoadedImage loadImageOrFrame(const QString& fileName) {
    const FrameInput input = inputOf(fileName);
    if (input.format != InputFormat::Fits)
        return loadImage(fileName);
    OpenedFrameSource opened =
        openFitsFrameSource(FitsInput{input.file, input.hdu}, std::size_t(MaxImagePixels));
    if (!opened.ok())
        return LoadedImage{QImage(), opened.error};
    const FrameRead read = opened.source->read(0);
    if (!read.ok())
        return LoadedImage{QImage(), read.error};
    return rgb32Image(greyImage(read.frame), fileName);
}

} // namespace rowshift
