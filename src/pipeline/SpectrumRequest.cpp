/*
 * Turns a SpectrumRequest into a summed spectrum, and writes its outputs. seriesSpectrum checks
 * each part in a fixed order: output clashes against every file read, then the calibration, the
 * dark frame, the frame count and reference, and the mask and defect survey. It returns a refusal
 * at the first check that fails, so a run with doomed outputs reads no frame. The frame the survey
 * read is handed to the sum through HeldFrameSequence. writeSeriesSpectrum and
 * seriesSpectrumDocument then work from the returned SeriesSpectrum, naming each summed frame
 * through its FrameSeries.
 */
#include "pipeline/SpectrumRequest.h"

#include "frame/FrameInput.h"
#include "frame/MaskFile.h"
#include "model/CalibrationFile.h"
#include "spectrum/DefectSurvey.h"
#include "spectrum/HeldFrameSequence.h"
#include "spectrum/SpectrumExport.h"
#include "spectrum/SpectrumNexus.h"

#include <QDir>
#include <QJsonDocument>

namespace rowshift {

namespace {

// The files read: no output may replace them.
QStringList filesRead(const SpectrumRequest& request) {
    // The dark frame and the inputs go through inputFileOf, since they may name a dataset inside a
    // file, and the outputs are compared against that file.
    QStringList files;
    if (!request.calibrationFile.isEmpty())
        files << request.calibrationFile;
    if (!request.darkFile.isEmpty())
        files << inputFileOf(request.darkFile);
    for (const QString& input : request.inputs)
        files << inputFileOf(input);
    return files;
}

SeriesSpectrum refused(QString message) {
    SeriesSpectrum result;
    // A File refusal carries only its message: frames stays 0 and the SumFailure stays empty.
    result.refusal = {SpectrumRefusal::Kind::File, std::move(message), 0, {}};
    return result;
}

// The mask the request gives (its file, and the detector's own beside the
// first input in a NeXus file), and the defects its first frames show, as
// the sum counts them for nothing; empty, or why the mask cannot be had.
// The survey's first frame goes to `firstFrame`, for the sum.
QString takeDetectorMask(const SpectrumRequest& request, FrameSequence& frames, int count,
                         SpectrumOptions& options, std::optional<Frame>& firstFrame) {
    GivenMask read = givenMaskFor(request.maskFile, request.inputs.value(0));
    if (!read.ok())
        return read.error;
    const std::optional<PixelMask>& given = read.mask;
    // Without the survey, the given mask is used with no defects and firstFrame stays empty, so
    // the sum reads frame 0 itself.
    if (!request.maskDefects) {
        if (given)
            options.mask = std::make_shared<const DetectorMask>(DetectorMask{*given, {}});
        return {};
    }
    DefectSurvey survey = surveyDefects(frames, 0, count, given ? &*given : nullptr);
    // The size problem is named against the mask file, or against the first input when no mask
    // file was given.
    if (!survey.maskSizeProblem.isEmpty())
        return QStringLiteral("\"%1\": %2")
            .arg(QDir::toNativeSeparators(request.maskFile.isEmpty() ? request.inputs.value(0)
                                                                     : request.maskFile),
                 survey.maskSizeProblem);
    if (!survey.ok())
        return survey.error;
    options.mask = std::make_shared<const DetectorMask>(std::move(survey.mask));
    firstFrame = std::move(survey.firstFrame);
    return {};
}

} // namespace

SeriesSpectrum seriesSpectrum(const SpectrumRequest& request, const SeriesProgress& progress) {
    if (OutputClash clash = spectrumOutputClash(request.outputs, filesRead(request));
        clash.clashes()) {
        SeriesSpectrum result = refused(std::move(clash.message));
        if (clash.csvIsPlot)
            result.refusal.kind = SpectrumRefusal::Kind::CsvIsPlot;
        return result;
    }
    SumSetup setup;
    setup.options = request.options;
    setup.options.transposed = request.transpose;
    if (!request.calibrationFile.isEmpty()) {
        CalibrationRead read = readCalibrationFile(request.calibrationFile);
        if (!read.ok())
            return refused(read.error);
        setup.calibration = std::move(read.calibration);
        // A calibration that is already transposed stays so, because request.transpose can only
        // turn it on.
        setup.calibration->transposed = setup.calibration->transposed || request.transpose;
    }
    const DarkRead dark = readDarkFrame(request.darkFile);
    if (!dark.error.isEmpty())
        return refused(dark.error);
    // The dark frame lives until this function returns, so the pointer stays valid through
    // sumSpectrum.
    setup.dark = dark.frame ? &*dark.frame : nullptr;
    FrameSeriesOpen opened = countFrames(request.inputs);
    if (!opened.ok())
        return refused(opened.error);

    SeriesSpectrum result;
    result.series = std::move(opened.series);
    const int frames = result.series.total;
    // reference is a 0-based index: with 5 frames, a reference of 5 or more is refused, and the
    // count goes with the refusal for its message.
    if (request.options.reference >= frames) {
        result.refusal = {SpectrumRefusal::Kind::Reference, {}, frames, {}};
        return result;
    }
    FrameSeriesSequence sequence(result.series);
    std::optional<Frame> surveyed;
    if (QString problem = takeDetectorMask(request, sequence, frames, setup.options, surveyed);
        !problem.isEmpty())
        return refused(std::move(problem));
    // The first frame is not read twice.
    HeldFrameSequence held(sequence, 0, std::move(surveyed));
    // The callback always returns true, so the sum is never stopped from here; progress may be
    // empty.
    SpectrumSum sum = sumSpectrum(held, frames, setup, [&](int index, int pass) {
        if (progress)
            progress(index, pass, frames);
        return true;
    });
    if (!sum.ok())
        result.refusal = {SpectrumRefusal::Kind::Sum, {}, frames, std::move(sum.failure)};
    else
        result.spectrum = std::move(sum.spectrum);
    // The calibration is returned on a Sum refusal too, beside the series, for naming frames.
    result.calibration = setup.calibration;
    return result;
}

QString writeSeriesSpectrum(const SeriesSpectrum& result, const SpectrumRequest& request) {
    // The title counts the frames the spectrum holds, so 12 frames from two inputs give "12
    // frames, first ...".
    const std::size_t frames = result.spectrum.frames.size();
    const QString title =
        QStringLiteral("%1, %2")
            .arg(frames == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(frames))
            .arg(QDir::toNativeSeparators(request.inputs.constFirst()) +
                 (request.inputs.size() > 1 ? QStringLiteral(" ...") : QString()));
    // The record is built lazily, so the JSON document is made only when the CSV name is a NeXus
    // one.
    const auto nexus = [&] {
        return nexusProcessNow(nexusOptions(seriesSpectrumDocument(result, request)),
                               request.inputs, result.calibration ? &*result.calibration : nullptr,
                               request.calibrationFile);
    };
    return writeSpectrumFiles(result.spectrum, request.outputs, title, nexus);
}

QByteArray seriesSpectrumDocument(const SeriesSpectrum& result, const SpectrumRequest& request) {
    SpectrumFiles files{request.calibrationFile, request.darkFile, {}};
    // placeOf maps each summed frame's index to its input and its frame within that input, for the
    // document's file list.
    for (int i = 0; i < int(result.spectrum.frames.size()); ++i) {
        const FramePlace place = result.series.placeOf(i);
        files.frames.emplace_back(result.series.inputs[place.input], place.frame);
    }
    // transposed is set as seriesSpectrum set it, so the document records the orientation the sum
    // ran with.
    SpectrumOptions options = request.options;
    options.transposed = request.transpose;
    return QJsonDocument(spectrumDocument(result.spectrum, options, files))
        .toJson(QJsonDocument::Indented);
}

} // namespace rowshift
