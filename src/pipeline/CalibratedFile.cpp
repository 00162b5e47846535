/*
 * Corrects one planned image with a calibration and stages its output in a BatchWriter.
 * stageCalibratedFile picks a path. The colour path shifts an 8-bit RGB image as a whole. The
 * frame path reads each frame from a FrameSource, checks its height and fill against the
 * calibration, shifts it row by row and hands it to a TIFF, FITS, HDF5 or single-image writer. The
 * first frame is read and checked before any writer is made; later frames are checked as they
 * come, so one bad frame refuses the whole image.
 */
#include "pipeline/CalibratedFile.h"

#include "frame/FitsFrameWriter.h"
#include "frame/FrameImages.h"
#include "frame/FrameSource.h"
#include "frame/FrameWriter.h"
#include "frame/Hdf5FrameSource.h"
#include "frame/Hdf5FrameWriter.h"
#include "frame/NexusData.h"
#include "imageops/ColourShift.h"
#include "imageops/FillValue.h"
#include "imageops/FrameTranspose.h"
#include "imageops/ShiftKindName.h"
#include "io/BatchWriter.h"
#include "io/ImageFiles.h"
#include "pipeline/TableCorrectedFile.h"
#include "spectrum/SpectrumNexus.h"

#include <QDir>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <functional>

namespace rowshift {

namespace {

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

QString notCorrected(const QString& input, const QString& reason) {
    return QStringLiteral("\"%1\" is not corrected: %2.").arg(shown(input), reason);
}

// With a transposed calibration, the frame's width stands where its height would, so `height` is
// reported as columns.
QString heightRefusal(const QString& input, int height, const CalibratedApply& apply) {
    if (apply.calibration.transposed)
        return notCorrected(input,
                            QStringLiteral("it is %1 columns wide, and the transposed calibration "
                                           "\"%2\" is for frames %3 columns wide")
                                .arg(height)
                                .arg(shown(apply.calibrationFile))
                                .arg(apply.calibration.height));
    return notCorrected(input, QStringLiteral("it is %1 rows high, and the calibration \"%2\" "
                                              "is for frames %3 rows high")
                                   .arg(height)
                                   .arg(shown(apply.calibrationFile))
                                   .arg(apply.calibration.height));
}

// BMP outputs are the window's 24-bit BMP whatever the input holds, and
// colour images keep their colour; grey images and TIFF files (any sample
// type, any number of pages) go the frame path. A TIFF of one page in
// colour comes back from it, to be read as the colour image it is.
bool takesColourPath(const FramePlan& plan) {
    // BMP is tested first, so a BMP output never reaches the frame path; FITS, TIFF and HDF5
    // outputs never take the colour path.
    if (plan.format == OutputFormat::Bmp)
        return true;
    if (plan.format == OutputFormat::Fits || plan.format == OutputFormat::Tiff ||
        plan.format == OutputFormat::Hdf5)
        return false;
    // An unreadable file gives Format_Invalid and goes the frame path, along with grey images.
    switch (QImageReader(plan.input).imageFormat()) {
    case QImage::Format_Invalid:
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
        return false;
    default:
        return true;
    }
}

QString stageColourImage(const FramePlan& plan, const CalibratedApply& apply, BatchWriter& writer) {
    // The fill is checked against 8-bit samples before the image is loaded, so a fill that cannot
    // be held costs no read.
    if (const QString refusal = fillRefusal(apply.shift.fill, SampleType::UInt8, apply.fillSetting);
        !refusal.isEmpty())
        return notCorrected(plan.input, refusal + QStringLiteral(" (a colour image, 8 bits per "
                                                                 "channel)"));
    const LoadedImage loaded = loadImageKeepingFormat(plan.input);
    if (!loaded.ok())
        return loaded.error;
    // Cutting such an image to 8 bits would lose what the full-depth path
    // is there to keep.
    if (isDeepColour(loaded.image))
        return notCorrected(plan.input,
                            QStringLiteral("it has more than 8 bits per colour channel, and "
                                           "colour images are corrected at 8 bits per channel"));
    // Checked before the height, so a transposed calibration refuses a colour image whatever its
    // size.
    if (apply.calibration.transposed)
        return notCorrected(plan.input, QStringLiteral("a transposed calibration corrects grey "
                                                       "frames, not colour images"));
    if (loaded.image.height() != apply.calibration.height)
        return heightRefusal(plan.input, loaded.image.height(), apply);
    // Each accepted colour image is brought to one 32-bit RGB layout before shifting.
    const LoadedImage rgb = rgb32Image(loaded.image, plan.input);
    if (!rgb.ok())
        return rgb.error;
    QImage shifted = shiftedColourImage(rgb.image, apply.shiftsByRow, apply.shift);
    if (shifted.isNull())
        return QStringLiteral("\"%1\" could not be corrected (out of memory?).")
            .arg(shown(plan.input));
    const EncodedFile file = encodedImage(plan, std::move(shifted));
    return file.ok() ? writer.stage(plan.output, file.bytes) : file.error;
}

// The checks every frame passes before it is moved; empty when it does.
QString frameRefusal(const FramePlan& plan, const Frame& frame, const CalibratedApply& apply) {
    // With a transposed calibration, the size compared is the frame's width, as heightRefusal's
    // message says.
    if (const int height = correctedHeight(frame, apply.calibration.transposed);
        height != apply.calibration.height)
        return heightRefusal(plan.input, height, apply);
    // The fill is judged against this frame's own sample type.
    if (const QString refusal = fillRefusal(apply.shift.fill, frame.type(), apply.fillSetting);
        !refusal.isEmpty())
        return notCorrected(plan.input, refusal);
    return {};
}

// Every frame of source, in order, shifted and handed to add; the output
// frame is kept from frame to frame.
QString shiftEveryFrame(FrameSource& source, const Frame& first, const FramePlan& plan,
                        const CalibratedApply& apply,
                        const std::function<QString(const Frame&)>& add) {
    Frame shifted;
    for (int index = 0; index < source.frameCount(); ++index) {
        FrameRead read;
        // Frame 0 was read and checked by the caller and arrives as `first`; only later frames are
        // read and checked here, and the first one that fails stops the image.
        if (index > 0) {
            read = source.read(index);
            if (!read.ok())
                return read.error;
            if (QString refusal = frameRefusal(plan, read.frame, apply); !refusal.isEmpty())
                return refusal;
        }
        const Frame& frame = index == 0 ? first : read.frame;
        if (apply.calibration.transposed) {
            // The transposed path makes a fresh frame on every pass.
            shifted = orientedShiftedFrame(frame, apply.shiftsByRow, apply.shift, true);
        } else {
            // frameRefusal has already held the height to the calibration's, so only width and
            // type decide whether the previous frame's buffer is reused: a 10-page TIFF of one
            // size allocates once.
            if (shifted.width() != frame.width() || shifted.type() != frame.type())
                shifted = Frame(frame.width(), frame.height(), frame.type());
            shiftFrameInto(frame, shifted, apply.shiftsByRow, apply.shift);
        }
        if (QString problem = add(shifted); !problem.isEmpty())
            return problem;
    }
    return {};
}

// Every frame of source into the TIFF written through descriptor.
QString writeTiffPages(FrameSource& source, const Frame& first, const FramePlan& plan,
                       const CalibratedApply& apply, int descriptor) {
    QString error;
    // The first frame's byte count times the number of frames: 2,000,000 bytes by 10 pages gives
    // 20,000,000.
    const std::uint64_t expectedBytes =
        std::uint64_t(first.bytes().size()) * std::uint64_t(source.frameCount());
    // The TIFF is written into the descriptor that the BatchWriter hands over, rather than built
    // as bytes and staged.
    const auto tiff = TiffFrameWriter::openOn(descriptor, plan.output, error, expectedBytes);
    if (!tiff)
        return error;
    if (QString problem = shiftEveryFrame(
            source, first, plan, apply, [&](const Frame& frame) { return tiff->addFrame(frame); });
        !problem.isEmpty())
        return problem;
    return tiff->finish();
}

// Every frame of source into a FITS file with the input image's header.
QString stageFitsFrames(FrameSource& source, const Frame& first, const FramePlan& plan,
                        const CalibratedApply& apply, BatchWriter& writer) {
    QString error;
    // A FITS output copies the input's header through FitsFrameWriter::like, so it needs a FITS
    // input; any other input is refused here before its frames are shifted.
    const bool isFits = plan.frames.format == InputFormat::Fits;
    const auto fits =
        isFits ? FitsFrameWriter::like(FitsInput{plan.frames.file, plan.frames.hdu}, error)
               : nullptr;
    if (!fits)
        return isFits ? error : notCorrected(plan.input, QStringLiteral("it is not FITS"));
    if (QString problem =
            shiftEveryFrame(source, first, plan, apply,
                            [&](const Frame& frame) { return fits->addFrame(frame, plan.output); });
        !problem.isEmpty())
        return problem;
    // finish builds the whole FITS file as bytes, and they are staged only when it reports no
    // error.
    const QByteArray bytes = fits->finish(plan.output, error);
    return error.isEmpty() ? writer.stage(plan.output, bytes) : error;
}

// What apply records beside the frames it wrote into an HDF5 file.
NexusProcess applyRecord(const FramePlan& plan, const CalibratedApply& apply) {
    // These options go into the NeXus process record as indented JSON, beside the input and the
    // calibration.
    QJsonObject options{{QStringLiteral("command"), QStringLiteral("apply")},
                        {QStringLiteral("shift"), shiftKindName(apply.shift.kind)},
                        {QStringLiteral("fill"), apply.shift.fill}};
    return nexusProcessNow(QJsonDocument(options).toJson(QJsonDocument::Indented), {plan.input},
                           &apply.calibration, apply.calibrationFile);
}

// Every frame of the HDF5 input's datasets into a copy of its file.
QString stageHdf5Frames(const FramePlan& plan, const CalibratedApply& apply, BatchWriter& writer) {
    const FrameInput& input = plan.frames;
    // The input's dataset name is resolved to the datasets of the series before any frame is read.
    const NexusData data = resolveNexusData(input.file, input.dataset);
    if (!data.ok())
        return data.error;
    OpenedFrameSource opened = openHdf5FrameSeries(input.file, data.datasets);
    if (!opened.ok())
        return opened.error;
    FrameRead first = opened.source->read(0);
    if (!first.ok())
        return first.error;
    if (QString refusal = frameRefusal(plan, first.frame, apply); !refusal.isEmpty())
        return refusal;
    QString error;
    // The writer is made only after the first frame passes its checks, like the input's datasets
    // and with the apply record beside them.
    const auto hdf5 =
        Hdf5FrameWriter::like(input.file, data.datasets, applyRecord(plan, apply), error);
    if (!hdf5)
        return error;
    if (QString problem =
            shiftEveryFrame(*opened.source, first.frame, plan, apply,
                            [&](const Frame& frame) { return hdf5->addFrame(frame, plan.output); });
        !problem.isEmpty())
        return problem;
    const QByteArray bytes = hdf5->finish(plan.output, error);
    return error.isEmpty() ? writer.stage(plan.output, bytes) : error;
}

QString stageFrames(const FramePlan& plan, const CalibratedApply& apply, BatchWriter& writer,
                    FrameSource& source) {
    FrameRead first = source.read(0);
    if (!first.ok())
        return first.error;
    if (QString refusal = frameRefusal(plan, first.frame, apply); !refusal.isEmpty())
        return refusal;
    // TIFF is staged through a callback that writes every page to the descriptor the writer
    // provides; FITS builds its bytes first and stages them.
    if (plan.format == OutputFormat::Tiff)
        return writer.stage(plan.output, [&](int descriptor) {
            return writeTiffPages(source, first.frame, plan, apply, descriptor);
        });
    if (plan.format == OutputFormat::Fits)
        return stageFitsFrames(source, first.frame, plan, apply, writer);
    // Only TIFF and FITS hold several frames, or samples of more than 16 bits.
    if (source.frameCount() > 1 ||
        (first.frame.type() != SampleType::UInt8 && first.frame.type() != SampleType::UInt16))
        return notCorrected(plan.input,
                            QStringLiteral("it holds %1 frame(s) of %2 samples, "
                                           "which only TIFF and FITS can hold")
                                .arg(source.frameCount())
                                .arg(QLatin1String(sampleTypeName(first.frame.type()))));
    // What is left is one 8- or 16-bit frame: it is shifted in its orientation, made a grey QImage
    // and encoded as PNG, the only output format that reaches this point.
    QImage image = greyImage(orientedShiftedFrame(first.frame, apply.shiftsByRow, apply.shift,
                                                  apply.calibration.transposed));
    if (image.isNull())
        return QStringLiteral("\"%1\" could not be corrected (out of memory?).")
            .arg(shown(plan.input));
    const EncodedFile file = encodedImage(plan, std::move(image));
    return file.ok() ? writer.stage(plan.output, file.bytes) : file.error;
}

} // namespace

CalibratedApply calibratedApply(const Calibration& calibration, const QString& calibrationFile,
                                ShiftOptions shift, const QString& fillSetting) {
    // The per-row shifts are computed once, for the calibration's height, and shared by every
    // image of the request; an image of another height is refused rather than given other shifts.
    return {calibration, calibrationFile, shift, calibration.shiftsByPixelRow(calibration.height),
            fillSetting};
}

QString stageCalibratedFile(const FramePlan& plan, const CalibratedApply& apply,
                            BatchWriter& writer) {
    // A refusal made by planFrames, such as an output that would replace an input, stops the image
    // before it is opened.
    if (!plan.refusal.isEmpty())
        return plan.refusal;
    if (takesColourPath(plan))
        return stageColourImage(plan, apply, writer);
    if (plan.format == OutputFormat::Hdf5)
        return stageHdf5Frames(plan, apply, writer);
    // The frame source refuses colour images, but it flags a single colour image so that the image
    // goes the colour path; the flag is tested before ok().
    OpenedFrameSource opened = openFrameSource(plan.frames, ColourImages::Refuse);
    if (opened.singleColourImage)
        return stageColourImage(plan, apply, writer);
    if (!opened.ok())
        return opened.error;
    // An input with no frames is refused here, since stageFrames begins by reading frame 0.
    if (opened.source->frameCount() < 1)
        return notCorrected(plan.input, QStringLiteral("it holds no frame"));
    return stageFrames(plan, apply, writer, *opened.source);
}

} // namespace rowshift
