/*
 * Corrects one image with a calibration and stages the encoded result in a BatchWriter. It returns
 * an empty string when the image is staged, and otherwise a message that names the input.
 * calibratedApply works out the per-row shifts once for the calibration's height.
 * stageCalibratedFile then routes each FramePlan: a refusal already in the plan wins, and
 * otherwise takesColourPath decides whether the image takes the colour path.
 */
#include "cli/CalibratedFile.h"

#include "cli/FillValue.h"
#include "cli/FrameFile.h"
#include "imageops/ColourShift.h"
#include "io/BatchWriter.h"
#include "io/ImageFiles.h"

#include <QDir>
#include <QImageReader>

namespace {

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

QString notCorrected(const QString& input, const QString& reason) {
    return QStringLiteral("\"%1\" is not corrected: %2.").arg(shown(input), reason);
}

QString heightRefusal(const QString& input, int height, const CalibratedApply& apply) {
    return notCorrected(input, QStringLiteral("it is %1 rows high, and the calibration \"%2\" "
                                              "is for frames %3 rows high")
                                   .arg(height)
                                   .arg(shown(apply.calibrationFile))
                                   .arg(apply.calibration.height));
}

// BMP outputs are the window's 24-bit BMP whatever the input holds, and
// colour images keep their colour; grey images and TIFF files (any sample
// type, any number of pages) go the frame path.
bool takesColourPath(const FramePlan& plan) {
    // A BMP output takes the colour path before the input is opened, so a grey or TIFF input saved
    // as BMP is loaded and shifted as a colour image.
    if (plan.format == OutputFormat::Bmp)
        return true;
    QImageReader reader(plan.input);
    // If Qt cannot identify the input (Format_Invalid), it goes the frame path. Any other format,
    // for example an RGB PNG, takes the colour path unless the output is TIFF.
    switch (reader.imageFormat()) {
    case QImage::Format_Invalid:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return false;
    default:
        return plan.format != OutputFormat::Tiff;
    }
}

QString stageColourImage(const FramePlan& plan, const CalibratedApply& apply, BatchWriter& writer) {
    // The fill is checked against 8-bit samples before the file is read, so a fill that an 8-bit
    // channel cannot hold refuses the image without loading it.
    if (const QString refusal = fillRefusal(apply.shift.fill, SampleType::UInt8);
        !refusal.isEmpty())
        return notCorrected(plan.input, refusal + QStringLiteral(" (a colour image, 8 bits per "
                                                                 "channel)"));
    const LoadedImage loaded = loadImage(plan.input);
    if (!loaded.ok())
        return loaded.error;
    // shiftsByRow has one entry per row of calibration.height, so an image of any other height is
    // refused rather than shifted.
    if (loaded.image.height() != apply.calibration.height)
        return heightRefusal(plan.input, loaded.image.height(), apply);
    const QImage shifted = shiftedColourImage(loaded.image, apply.shiftsByRow, apply.shift);
    if (shifted.isNull())
        return QStringLiteral("\"%1\" could not be corrected (out of memory?).")
            .arg(shown(plan.input));
    const EncodedFile file = encodedImage(plan, shifted);
    // Either the staging result or the encoding error is returned; after an encoding error nothing
    // is staged.
    return file.ok() ? writer.stage(plan.output, file.bytes) : file.error;
}

QString stageFrames(const FramePlan& plan, const CalibratedApply&, BatchWriter&) {
    return notCorrected(plan.input, QStringLiteral("grey frames are not read yet"));
}

} // namespace

CalibratedApply calibratedApply(const Calibration& calibration, const QString& calibrationFile,
                                ShiftOptions shift) {
    // The shifts are derived once, for the calibration's own height, and reused for every image.
    // This is why stageColourImage refuses any image of another height.
    return {calibration, calibrationFile, shift, calibration.shiftsByPixelRow(calibration.height)};
}

QString stageCalibratedFile(const FramePlan& plan, const CalibratedApply& apply,
                            BatchWriter& writer) {
    // A refusal recorded when the plan was made is returned as it stands, before the input is
    // opened.
    if (!plan.refusal.isEmpty())
        return plan.refusal;
    return takesColourPath(plan) ? stageColourImage(plan, apply, writer)
                                 : stageFrames(plan, apply, writer);
}
