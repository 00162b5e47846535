/*
 * Turns a finished Spectrum into text for other programs: CSV rows and JSON objects that are
 * nested step by step. spectrumJson describes the frames and totals, spectrumReport adds the
 * options that made the spectrum, and spectrumDocument adds the bins and the files. Numbers that
 * are not finite become JSON null, because JSON cannot hold them. The CSV instead uses decimalText
 * for every value.
 */
#include "spectrum/SpectrumExport.h"

#include "imageops/ShiftKindName.h"

#include <QJsonArray>
#include <QJsonValue>

#include <array>
#include <charconv>
#include <cmath>

namespace rowshift {

namespace {

// JSON has no NaN or infinity, so such values are written as null. This is why fwhm or zeroColumn
// come out as null when they are NaN.
QJsonValue jsonNumber(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// Keeps one entry per value, in order, so a null stands in place of a non-finite bin rather than
// shortening the array.
QJsonArray numberArray(const std::vector<double>& values) {
    QJsonArray numbers;
    for (double v : values)
        numbers.append(jsonNumber(v));
    return numbers;
}

} // namespace

// The 400-byte buffer holds any double in either format. Non-finite values take the general
// branch, because every comparison with NaN is false, and come out as the standard library's "nan"
// or "inf" spellings.
QByteArray decimalText(double value) {
    std::array<char, 400> buffer{};
    const double size = std::abs(value);
    // Zero is tested separately because it falls below 1e-6. Negative zero also compares equal to
    // 0, so it takes this branch too. For example, 123.5 gives "123.5", 1e15 gives "1e+15" and
    // 5e-7 gives "5e-07".
    const bool ordinary = value == 0 || (size >= 1e-6 && size < 1e15);
    // Both branches give the shortest digits that read back as the same double. The fixed branch
    // just never uses an exponent.
    const auto end = ordinary ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                              std::chars_format::fixed)
                              : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QByteArray text(buffer.data(), end.ptr - buffer.data());
    // Negative zero prints as "-0", so it is folded into "0" to keep the same bin from reading
    // differently.
    if (text == "-0")
        text = "0";
    return text;
}

// Indexes column, pixels, error and (when present) energy by the counts' bins. Those vectors must
// therefore be at least as long as counts.
QByteArray spectrumCsv(const Spectrum& spectrum) {
    const bool energy = !spectrum.energy.empty();
    QByteArray text =
        energy ? "column,counts,pixels,error,energy\n" : "column,counts,pixels,error\n";
    // Reserves about 64 bytes per line, which is a guess to avoid repeated growth and not a limit.
    text.reserve(qsizetype(spectrum.counts.size()) * 64 + text.size());
    for (std::size_t b = 0; b < spectrum.counts.size(); ++b) {
        text += decimalText(spectrum.column[b]) + ',' + decimalText(spectrum.counts[b]) + ',' +
                decimalText(spectrum.pixels[b]) + ',' + decimalText(spectrum.error[b]);
        if (energy)
            text += ',' + decimalText(spectrum.energy[b]);
        text += '\n';
    }
    return text;
}

// Holds the same columns and values as spectrumCsv, but non-finite values become null here rather
// than "nan".
QJsonObject spectrumBinsJson(const Spectrum& spectrum) {
    QJsonObject bins{{QStringLiteral("column"), numberArray(spectrum.column)},
                     {QStringLiteral("counts"), numberArray(spectrum.counts)},
                     {QStringLiteral("pixels"), numberArray(spectrum.pixels)},
                     {QStringLiteral("error"), numberArray(spectrum.error)}};
    if (!spectrum.energy.empty())
        bins.insert(QStringLiteral("energy"), numberArray(spectrum.energy));
    return bins;
}

// The frames keep the order of spectrum.frames, that is, the order they were added.
// spectrumDocument relies on this order to pair each frame with its file.
QJsonObject spectrumJson(const Spectrum& spectrum) {
    QJsonArray frames;
    // The Spectrum does not keep an aligned count, so it is counted here from the frames'
    // statuses.
    int aligned = 0;
    for (const FrameDrift& frame : spectrum.frames) {
        QJsonObject entry{{QStringLiteral("index"), frame.index},
                          {QStringLiteral("drift"), jsonNumber(frame.drift)},
                          {QStringLiteral("correlation"), jsonNumber(frame.correlation)},
                          {QStringLiteral("status"), frame.status},
                          {QStringLiteral("cosmics"), frame.cosmics},
                          {QStringLiteral("suspectedCosmics"), frame.suspectedCosmics},
                          {QStringLiteral("masked"), qint64(frame.masked.total())}};
        // Only ambiguous frames normally carry rival drifts. Other frames leave the key out
        // entirely rather than writing an empty array.
        if (!frame.rivalDrifts.empty())
            entry.insert(QStringLiteral("rivalDrifts"), numberArray(frame.rivalDrifts));
        frames.append(entry);
        aligned += frame.status == DriftStatus::Aligned ? 1 : 0;
    }
    QJsonObject document{
        {QStringLiteral("frames"), frames},
        {QStringLiteral("masked"), maskCountsJson(spectrum.masked)},
        {QStringLiteral("fwhm"), jsonNumber(spectrum.fwhm)},
        {QStringLiteral("peakColumn"), jsonNumber(spectrum.peakColumn)},
        {QStringLiteral("width"), spectrum.width},
        {QStringLiteral("height"), spectrum.height},
        {QStringLiteral("oversample"), spectrum.oversample},
        {QStringLiteral("totals"),
         QJsonObject{{QStringLiteral("frames"), int(spectrum.frames.size())},
                     {QStringLiteral("counts"), jsonNumber(spectrum.totalCounts)},
                     {QStringLiteral("bins"), int(spectrum.counts.size())},
                     {QStringLiteral("aligned"), aligned},
                     {QStringLiteral("poorCorrelation"), spectrum.poorFrames},
                     {QStringLiteral("beyondMaxDrift"), spectrum.beyondFrames},
                     {QStringLiteral("ambiguous"), spectrum.ambiguousFrames},
                     {QStringLiteral("cosmics"), spectrum.cosmics}}},
    };
    // The energy axis is written only with a dispersion. Its zero may still be null when auto
    // found no peak.
    if (spectrum.dispersion)
        document.insert(QStringLiteral("energyAxis"),
                        QJsonObject{{QStringLiteral("zero"), jsonNumber(spectrum.zeroColumn)},
                                    {QStringLiteral("dispersion"), *spectrum.dispersion}});
    return document;
}

QJsonObject spectrumReport(const Spectrum& spectrum, const SpectrumOptions& options) {
    QJsonObject report = spectrumJson(spectrum);
    report.insert(QStringLiteral("shift"), shiftKindName(options.shift.kind));
    report.insert(QStringLiteral("align"), options.align);
    report.insert(QStringLiteral("reference"), options.reference);
    // AnyLag means no limit, and the report shows it as null rather than as its numeric value.
    report.insert(QStringLiteral("maxDrift"), options.maxDrift == AnyLag
                                                  ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(options.maxDrift));
    report.insert(QStringLiteral("cosmics"), options.cosmics);
    report.insert(QStringLiteral("gain"), options.gain);
    report.insert(QStringLiteral("readNoise"), options.readNoise ? QJsonValue(*options.readNoise)
                                                                 : QJsonValue(QJsonValue::Null));
    // Without explicit columns, the whole frame width is reported. For a width of 0 this gives
    // from 0 to -1.
    const SampleRange columns = options.columns.value_or(SampleRange{0, spectrum.width - 1});
    report.insert(QStringLiteral("columns"), QJsonObject{{QStringLiteral("from"), columns.from},
                                                         {QStringLiteral("to"), columns.to}});
    if (options.alignColumns)
        report.insert(QStringLiteral("alignColumns"),
                      QJsonObject{{QStringLiteral("from"), options.alignColumns->from},
                                  {QStringLiteral("to"), options.alignColumns->to}});
    return report;
}

// Builds on spectrumReport, so every key of spectrumJson and of the report is also in the
// document.
QJsonObject spectrumDocument(const Spectrum& spectrum, const SpectrumOptions& options,
                             const SpectrumFiles& files) {
    QJsonObject document = spectrumReport(spectrum, options);
    // QJsonArray and QJsonObject are values: the copy is edited and written back under "frames"
    // below, otherwise the edits would be lost.
    QJsonArray frames = document.value(QStringLiteral("frames")).toArray();
    // Pairs frames with files by position and stops at the shorter list. Frames beyond the files
    // get no "input" or "frame" keys.
    for (qsizetype i = 0; i < frames.size() && std::size_t(i) < files.frames.size(); ++i) {
        QJsonObject frame = frames[i].toObject();
        frame.insert(QStringLiteral("input"), files.frames[std::size_t(i)].first);
        frame.insert(QStringLiteral("frame"), files.frames[std::size_t(i)].second);
        frames[i] = frame;
    }
    document.insert(QStringLiteral("frames"), frames);
    document.insert(QStringLiteral("format"), QStringLiteral("rowshift-spectrum"));
    document.insert(QStringLiteral("version"), 1);
    // An empty calibration name means there is no calibration, and it is written as null. An empty
    // dark name instead leaves the key out.
    document.insert(QStringLiteral("calibration"), files.calibration.isEmpty()
                                                       ? QJsonValue(QJsonValue::Null)
                                                       : QJsonValue(files.calibration));
    document.insert(QStringLiteral("bins"), spectrumBinsJson(spectrum));
    if (!files.dark.isEmpty())
        document.insert(QStringLiteral("dark"), files.dark);
    return document;
}

} // namespace rowshift
