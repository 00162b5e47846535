/*
 * Builds the JSON reports of a spectrum of photon events. eventSpectrumReport extends spectrumJson
 * with the fields only events have, and eventSpectrumDocument builds on that report, adding each
 * list's input file, the format and version, the transposition, the calibration file, the aligned
 * columns, the bins and the column range.
 */
#include "events/EventSpectrumExport.h"

#include "spectrum/SpectrumExport.h"

#include <QJsonArray>

namespace rowshift {

namespace {

QJsonObject rangeJson(const SampleRange& range) {
    return QJsonObject{{QStringLiteral("from"), range.from}, {QStringLiteral("to"), range.to}};
}

} // namespace

QJsonObject eventSpectrumReport(const EventSpectrumResult& result,
                                const EventSpectrumOptions& options) {
    QJsonObject report = spectrumJson(result.spectrum);
    report.insert(QStringLiteral("events"), true);
    report.insert(QStringLiteral("outside"), double(result.outside));
    report.insert(QStringLiteral("align"), options.align);
    report.insert(QStringLiteral("reference"), options.reference);
    report.insert(QStringLiteral("maxDrift"), options.maxDrift);
    return report;
}

QJsonObject eventSpectrumDocument(const EventSpectrumResult& result,
                                  const EventSpectrumOptions& options,
                                  const EventSpectrumFiles& files, bool transposed) {
    QJsonObject document = eventSpectrumReport(result, options);
    // The frames array is taken out as a copy, edited, and put back under "frames" afterwards.
    QJsonArray frames = document.value(QStringLiteral("frames")).toArray();
    // Stops at the shorter of the frames and the named lists, so a frame with no named input gets
    // no "input" key.
    for (qsizetype i = 0; i < frames.size() && i < files.lists.size(); ++i) {
        QJsonObject frame = frames[i].toObject();
        frame.insert(QStringLiteral("input"), files.lists[i]);
        frames[i] = frame;
    }
    document.insert(QStringLiteral("frames"), frames);
    document.insert(QStringLiteral("format"), QStringLiteral("rowshift-spectrum"));
    document.insert(QStringLiteral("version"), 1);
    document.insert(QStringLiteral("transpose"), transposed);
    // Null rather than an empty string when no calibration file was named.
    document.insert(QStringLiteral("calibration"), files.calibration.isEmpty()
                                                       ? QJsonValue(QJsonValue::Null)
                                                       : QJsonValue(files.calibration));
    if (options.alignColumns)
        document.insert(QStringLiteral("alignColumns"), rangeJson(*options.alignColumns));
    document.insert(QStringLiteral("bins"), spectrumBinsJson(result.spectrum));
    // Without given columns, the range is the whole frame, 0 to width - 1, as eventSpectrum bins
    // by default.
    document.insert(QStringLiteral("columns"),
                    rangeJson(options.columns.value_or(SampleRange{0, result.spectrum.width - 1})));
    return document;
}

} // namespace rowshift
