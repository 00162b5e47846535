/*
 * Turns an event-spectrum request into a result in a fixed order, where each step can stop it with
 * a refusal. The outputs are checked against every file read, then the calibration is read, the
 * reference index checked, and the lists read and binned. Writing the files and building the JSON
 * document come afterwards, from the result and the same request.
 */
#include "pipeline/EventSpectrumRequest.h"

#include "events/EventListFiles.h"
#include "events/EventSpectrumExport.h"
#include "frame/FrameInput.h"
#include "model/CalibrationFile.h"
#include "spectrum/SpectrumNexus.h"

#include <QDir>
#include <QJsonDocument>

namespace rowshift {

namespace {

// The files read: no output may replace them.
QStringList filesRead(const EventSpectrumRequest& request) {
    QStringList files;
    // The calibration and each list's input file count as read, so an output that names any of
    // them clashes.
    if (!request.calibrationFile.isEmpty())
        files << request.calibrationFile;
    for (const QString& list : request.lists)
        files << inputFileOf(list);
    return files;
}

EventSeriesSpectrum refused(QString message) {
    EventSeriesSpectrum made;
    made.refusal = {SpectrumRefusal::Kind::File, std::move(message), 0, {}};
    return made;
}

} // namespace

EventSeriesSpectrum eventSeriesSpectrum(const EventSpectrumRequest& request) {
    // Clashes are checked first, before any file is read.
    if (OutputClash clash = spectrumOutputClash(request.outputs, filesRead(request));
        clash.clashes()) {
        EventSeriesSpectrum made = refused(std::move(clash.message));
        if (clash.csvIsPlot)
            made.refusal.kind = SpectrumRefusal::Kind::CsvIsPlot;
        return made;
    }
    EventSeriesSpectrum made;
    if (!request.calibrationFile.isEmpty()) {
        CalibrationRead read = readCalibrationFile(request.calibrationFile);
        if (!read.ok())
            return refused(std::move(read.error));
        made.calibration = std::move(read.calibration);
    }
    const int lists = int(request.lists.size());
    // A reference at or past the number of lists is refused, with the count attached: with 3
    // lists, reference 3 is refused.
    if (request.options.reference >= lists) {
        made.refusal = {SpectrumRefusal::Kind::Reference, {}, lists, {}};
        return made;
    }
    // Whether x and y are swapped is settled before the lists are read, from the transpose flag
    // and the calibration, and kept in the result.
    made.swapped = eventsSwapped(request.transpose, made.calibration);
    const EventListsRead read = readEventLists(request.lists, made.swapped);
    if (!read.ok())
        return refused(read.error);
    // Binning uses the calibration when one was read, and the plain binning otherwise.
    made.result = made.calibration ? eventSpectrum(read.lists, *made.calibration, request.options)
                                   : eventSpectrum(read.lists, request.options);
    if (!made.result.ok())
        made.refusal = {SpectrumRefusal::Kind::File, made.result.error, 0, {}};
    return made;
}

QString writeEventSeriesSpectrum(const EventSeriesSpectrum& made,
                                 const EventSpectrumRequest& request) {
    const QString title = QStringLiteral("%1 event list(s), %2")
                              .arg(request.lists.size())
                              .arg(QDir::toNativeSeparators(request.lists.constFirst()));
    // The NeXus process record is built inside a lambda, so the document is made only if
    // writeSpectrumFiles calls it.
    const auto nexus = [&] {
        return nexusProcessNow(nexusOptions(eventSeriesSpectrumDocument(made, request)),
                               request.lists, made.calibration ? &*made.calibration : nullptr,
                               request.calibrationFile);
    };
    return writeSpectrumFiles(made.result.spectrum, request.outputs, title, nexus);
}

QByteArray eventSeriesSpectrumDocument(const EventSeriesSpectrum& made,
                                       const EventSpectrumRequest& request) {
    return QJsonDocument(eventSpectrumDocument(made.result, request.options,
                                               {request.calibrationFile, request.lists},
                                               made.swapped))
        .toJson(QJsonDocument::Indented);
}

} // namespace rowshift
