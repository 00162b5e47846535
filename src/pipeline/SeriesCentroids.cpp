/*
 * Runs centroid over a series of files in a fixed order, each step stopping with its error: the
 * output is checked against every file read, then the dark frame is read, the inputs are counted
 * and the mask is read. Next, each frame is searched for photons, bright clusters are rejected
 * over all events, and eta correction is applied when asked. The events are written only when all
 * of this succeeded.
 */
#include "pipeline/SeriesCentroids.h"

#include "defects/MaskedFill.h"
#include "events/EventListFiles.h"
#include "frame/FrameInput.h"
#include "frame/MaskFile.h"
#include "io/AtomicFile.h"
#include "io/SameFile.h"

#include <QDir>

namespace rowshift {

namespace {

// Why the output may not be written: it is one of the files read, or a
// file that cannot be replaced. Empty when it may.
QString outputProblem(const CentroidRequest& request) {
    // With no output file the caller writes the events, so there is nothing to check.
    if (request.outputFile.isEmpty())
        return {};
    const QString output = inputFileOf(request.outputFile);
    QStringList read = request.inputs;
    if (!request.darkFile.isEmpty())
        read << request.darkFile;
    if (!request.maskFile.isEmpty())
        read << request.maskFile;
    // The dark and mask files count as read files too, each compared by the file that inputFileOf
    // gives for its name.
    for (const QString& input : read)
        if (isSameFile(output, inputFileOf(input)))
            return QStringLiteral("\"%1\" is an input; it is not written over.")
                .arg(QDir::toNativeSeparators(output));
    return unreplaceableTarget(output);
}

void centroidSeries(const CentroidRequest& request, const Frame* dark, const PixelMask* mask,
                    SeriesCentroids& result) {
    result.error = visitFrames(
        result.series, 0, result.series.total - 1,
        [&](const Frame& frame, int index, const QString& name) {
            // A bad pixel lights no photon: it is read as its good neighbours say
            // it would be.
            if (mask)
                if (QString problem = maskSizeProblem(*mask, frame.width(), frame.height());
                    !problem.isEmpty())
                    return QStringLiteral("%1: %2").arg(name, problem);
            // A copy with bad pixels filled is made only when the mask marks some; otherwise the
            // frame is searched as read.
            const Frame filled = mask && mask->any() ? filledFrame(frame, *mask) : Frame();
            FrameCentroids found =
                findPhotons(mask && mask->any() ? filled : frame, request.options, dark, index);
            if (!found.ok()) {
                // Recorded so that the front end can add the dark file's name to the message.
                result.darkMismatch = found.darkMismatch;
                return QStringLiteral("%1: %2").arg(name, found.error);
            }
            result.events.insert(result.events.end(), found.events.begin(), found.events.end());
            result.frames.push_back(found.counts);
            return QString();
        });
    // Runs once over the events of every frame visited, since brightness is judged across the
    // series.
    rejectBrightClusters(result.events, request.options.maxBrightness, result.frames);
    if (request.options.estimator == CentroidEstimator::EtaCorrected)
        etaCorrect(result.events);
}

} // namespace

SeriesCentroids centroidFiles(const CentroidRequest& request) {
    SeriesCentroids result;
    if (result.error = outputProblem(request); !result.ok())
        return result;
    const DarkRead dark = readDarkFrame(request.darkFile);
    if (result.error = dark.error; !result.ok())
        return result;
    FrameSeriesOpen opened = countFrames(request.inputs);
    if (result.error = opened.error; !result.ok())
        return result;
    result.series = std::move(opened.series);
    // The mask is read with the first input's name; value(0) gives an empty string when there are
    // no inputs.
    const GivenMask mask = givenMaskFor(request.maskFile, request.inputs.value(0));
    if (result.error = mask.error; !result.ok())
        return result;
    // An absent dark frame or mask is passed as a null pointer.
    centroidSeries(request, dark.frame ? &*dark.frame : nullptr, mask.mask ? &*mask.mask : nullptr,
                   result);
    if (!result.ok())
        return result;
    if (!request.outputFile.isEmpty())
        result.error = writeCentroidEvents(request.outputFile, result.events);
    return result;
}

} // namespace rowshift
