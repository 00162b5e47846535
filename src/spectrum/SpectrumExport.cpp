#include "spectrum/SpectrumExport.h"

#include <QJsonArray>
#include <QJsonValue>

#include <array>
#include <charconv>
#include <cmath>

namespace rowshift {

namespace {

QJsonValue jsonNumber(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

} // namespace

QByteArray decimalText(double value) {
    std::array<char, 400> buffer{};
    const double size = std::abs(value);
    const bool ordinary = value == 0 || (size >= 1e-6 && size < 1e15);
    const auto end = ordinary ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                              std::chars_format::fixed)
                              : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QByteArray text(buffer.data(), end.ptr - buffer.data());
    if (text == "-0")
        text = "0";
    return text;
}

QByteArray spectrumCsv(const Spectrum& spectrum) {
    const bool energy = !spectrum.energy.empty();
    QByteArray text =
        energy ? "column,counts,pixels,error,energy\n" : "column,counts,pixels,error\n";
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

QJsonObject spectrumBinsJson(const Spectrum& spectrum) {
    auto array = [](const std::vector<double>& values) {
        QJsonArray numbers;
        for (double v : values)
            numbers.append(jsonNumber(v));
        return numbers;
    };
    QJsonObject bins{{QStringLiteral("column"), array(spectrum.column)},
                     {QStringLiteral("counts"), array(spectrum.counts)},
                     {QStringLiteral("pixels"), array(spectrum.pixels)},
                     {QStringLiteral("error"), array(spectrum.error)}};
    if (!spectrum.energy.empty())
        bins.insert(QStringLiteral("energy"), array(spectrum.energy));
    return bins;
}

QJsonObject spectrumJson(const Spectrum& spectrum) {
    QJsonArray frames;
    int aligned = 0;
    for (const FrameDrift& frame : spectrum.frames) {
        frames.append(QJsonObject{{QStringLiteral("index"), frame.index},
                                  {QStringLiteral("drift"), jsonNumber(frame.drift)},
                                  {QStringLiteral("correlation"), jsonNumber(frame.correlation)},
                                  {QStringLiteral("status"), frame.status},
                                  {QStringLiteral("cosmics"), frame.cosmics},
                                  {QStringLiteral("suspectedCosmics"), frame.suspectedCosmics},
                                  {QStringLiteral("masked"), qint64(frame.masked.total())}});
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
                     {QStringLiteral("cosmics"), spectrum.cosmics}}},
    };
    if (spectrum.dispersion)
        document.insert(QStringLiteral("energyAxis"),
                        QJsonObject{{QStringLiteral("zero"), jsonNumber(spectrum.zeroColumn)},
                                    {QStringLiteral("dispersion"), *spectrum.dispersion}});
    return document;
}

} // namespace rowshift
