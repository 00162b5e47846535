#include "pipeline/TableCorrectedFile.h"

#include "frame/TiffFrameSource.h"
#include "imageops/FrameCorrection.h"
#include "io/ImageFiles.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>

namespace rowshift {

namespace {

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

// The lossless encoding of frame; null when the encoder fails.
QByteArray encoded(QImage frame, OutputFormat format) {
    // The same resolution as the window's BMP, whatever machine this runs on.
    frame.setDotsPerMeterX(SavedDotsPerMeter);
    frame.setDotsPerMeterY(SavedDotsPerMeter);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format == OutputFormat::Tiff ? "tiff" : "png");
    if (!writer.write(frame))
        return {};
    return bytes;
}

EncodedFile failure(const QString& message) {
    return {{}, message};
}

} // namespace

EncodedFile tableCorrectedFile(const FramePlan& plan, RowShiftTable shifts, bool keepDepth,
                               const ApplySettingNames& names) {
    if (!plan.refusal.isEmpty())
        return failure(plan.refusal);
    if (plan.format == OutputFormat::Fits || plan.format == OutputFormat::Hdf5)
        return failure(QStringLiteral("\"%1\" is not corrected: %2 frames are corrected with "
                                      "%3, at their full size and sample type.")
                           .arg(shown(plan.input),
                                plan.format == OutputFormat::Fits ? QStringLiteral("FITS")
                                                                  : QStringLiteral("HDF5"),
                                names.calibration));
    // Qt's reader would set aside what a damaged TIFF claims before reading.
    if (const QString problem = tiffCapacityProblem(plan.input); !problem.isEmpty())
        return failure(problem);
    if (!keepDepth) {
        const LoadedImage loaded = loadImage(plan.input);
        if (!loaded.ok())
            return failure(loaded.error);
        return encodedImage(plan, correctedFrame(loaded.image, shifts));
    }

    const LoadedImage loaded = loadImageKeepingFormat(plan.input);
    if (!loaded.ok())
        return failure(loaded.error);
    if (loaded.image.format() == QImage::Format_Grayscale16 && plan.format != OutputFormat::Bmp) {
        QImage frame = correctedGrey16Frame(loaded.image, shifts);
        if (frame.isNull())
            return failure(QStringLiteral("\"%1\" could not be corrected (out of memory?).")
                               .arg(shown(plan.input)));
        return encodedImage(plan, std::move(frame));
    }
    // Cutting such an image to 8 bits is what --keep-depth is there to prevent.
    if (isDeepColour(loaded.image))
        return failure(
            QStringLiteral("\"%1\" is not corrected: it has more than 8 bits per colour "
                           "channel, and only 16-bit grey images keep their depth. Without "
                           "%2 it is written with 8 bits per channel.")
                .arg(shown(plan.input), names.keepDepth));
    const LoadedImage rgb = rgb32Image(loaded.image, plan.input);
    if (!rgb.ok())
        return failure(rgb.error);
    return encodedImage(plan, correctedFrame(rgb.image, shifts));
}

EncodedFile encodedImage(const FramePlan& plan, QImage frame) {
    // The resolution every saved image carries, set here while the image is
    // not shared, so that the encoders find it and need no copy to set it.
    frame.setDotsPerMeterX(SavedDotsPerMeter);
    frame.setDotsPerMeterY(SavedDotsPerMeter);
    // The window's SAVE, byte for byte.
    const QByteArray bytes =
        plan.format == OutputFormat::Bmp ? bmp24Bytes(frame) : encoded(frame, plan.format);
    if (bytes.isEmpty())
        return {{},
                QStringLiteral("Could not save \"%1\": the image could not be encoded.")
                    .arg(shown(plan.output))};
    return {bytes, {}};
}

// More than 8 bits in some colour channel: 10-bit and 16-bit colour, and
// floating point.
bool isDeepColour(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
        return true;
    default:
        return image.depth() > 32;
    }
}

} // namespace rowshift
