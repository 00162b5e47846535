/*
 * Checks and writes the files a spectrum goes to. spectrumOutputClash runs before any input is
 * read. writeSpectrumFiles then writes the CSV, or a NeXus file, before the plot and stops at the
 * first failure. spectrumStdout picks what goes to standard output from the same outputs.
 */
#include "pipeline/SpectrumOutputs.h"

#include "io/AtomicFile.h"
#include "io/SameFile.h"
#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumExport.h"
#include "spectrum/SpectrumNexus.h"
#include "spectrum/SpectrumPlot.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>

namespace rowshift {

namespace {

// The PNG is encoded into memory first, so a failed encoding returns before any file is touched
// and only complete bytes are written.
QString writePlot(const QString& file, const Spectrum& spectrum, const QString& title) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(spectrumPlot(spectrum, title)))
        return QStringLiteral("the plot could not be made: %1.").arg(writer.errorString());
    return writeFileAtomically(file, bytes);
}

} // namespace

OutputClash spectrumOutputClash(const SpectrumOutputFiles& outputs, const QStringList& readFiles) {
    for (const QString& output : {outputs.csv, outputs.plot}) {
        if (output.isEmpty())
            continue;
        for (const QString& file : readFiles)
            if (isSameFile(output, file))
                return {QStringLiteral("\"%1\" is an input; it is not written over.")
                            .arg(QDir::toNativeSeparators(output)),
                        false};
        // Asked only after the comparison with the read files, so an output that is an input is
        // reported as such.
        if (QString problem = unreplaceableTarget(output); !problem.isEmpty())
            return {problem, false};
    }
    // Neither file may exist yet, and then only their names tell.
    if (!outputs.csv.isEmpty() && !outputs.plot.isEmpty() &&
        (outputs.csv == outputs.plot || isSameFile(outputs.csv, outputs.plot)))
        return {{}, true};
    // A CsvIsPlot clash carries an empty message, for the caller to word.
    return {};
}

QByteArray nexusOptions(const QByteArray& json) {
    // JSON that does not parse to an object gives an empty object here, so the result is an empty
    // document rather than a failure.
    QJsonObject document = QJsonDocument::fromJson(json).object();
    document.remove(QStringLiteral("bins"));
    document.remove(QStringLiteral("frames"));
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QString writeSpectrumFiles(const Spectrum& spectrum, const SpectrumOutputFiles& outputs,
                           const QString& title, const std::function<NexusProcess()>& nexus) {
    // nexus() is called only for a NeXus name, so a plain CSV never builds the record.
    if (!outputs.csv.isEmpty())
        if (QString problem = isNexusName(outputs.csv)
                                  ? writeSpectrumNexus(outputs.csv, spectrum, nexus())
                                  : writeFileAtomically(outputs.csv, spectrumCsv(spectrum));
            !problem.isEmpty())
            return problem;
    if (!outputs.plot.isEmpty())
        if (QString problem = writePlot(outputs.plot, spectrum, title); !problem.isEmpty())
            return problem;
    return {};
}

SpectrumStdout spectrumStdout(const SpectrumOutputFiles& outputs) {
    // JSON takes standard output even when a CSV file is named; the CSV goes there only when
    // outputs.csv is empty.
    if (outputs.json)
        return SpectrumStdout::Json;
    return outputs.csv.isEmpty() ? SpectrumStdout::Csv : SpectrumStdout::Nothing;
}

} // namespace rowshift
