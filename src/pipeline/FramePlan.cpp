/*
 * Plans each output of an apply run before anything is written. For each input it sets the output
 * format, the name in the output folder, and a refusal when that output would land on an input or
 * on an earlier input's output. Paths are compared canonically, so different names that lead to
 * one file still clash. Every input gets a plan, refused or not, in input order.
 */
#include "pipeline/FramePlan.h"

#include "io/SameFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>

namespace rowshift {

namespace {

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

OutputFormat formatKept(const QByteArray& readerFormat) {
    if (readerFormat == "bmp" || readerFormat == "dib")
        return OutputFormat::Bmp;
    if (readerFormat == "tif" || readerFormat == "tiff")
        return OutputFormat::Tiff;
    // Any other reader format, an unrecognised one included, is written as PNG.
    return OutputFormat::Png;
}

QStringList suffixesOf(OutputFormat format) {
    switch (format) {
    case OutputFormat::Bmp:
        return {QStringLiteral("bmp"), QStringLiteral("dib")};
    case OutputFormat::Tiff:
        return {QStringLiteral("tif"), QStringLiteral("tiff")};
    case OutputFormat::Fits:
        return {QStringLiteral("fits"), QStringLiteral("fit"), QStringLiteral("fts")};
    case OutputFormat::Hdf5:
        return {QStringLiteral("h5")};
    case OutputFormat::Png:
        break;
    }
    return {QStringLiteral("png")};
}

// The input's file name, its extension replaced when it does not name the
// format written.
QString outputName(const QString& input, OutputFormat format) {
    QFileInfo info(input);
    // A compressed FITS is written plain: its name loses the compression's.
    if (format == OutputFormat::Fits &&
        (info.suffix().compare(QLatin1String("gz"), Qt::CaseInsensitive) == 0 ||
         info.suffix().compare(QLatin1String("fz"), Qt::CaseInsensitive) == 0))
        info = QFileInfo(info.completeBaseName());
    // For FITS, "frame.fits.gz" has become "frame.fits" by this point and keeps that name.
    const QStringList suffixes = suffixesOf(format);
    // Extensions are matched without regard to case: "a.TIF" written as TIFF keeps its name,
    // "scan.jpg" written as PNG becomes "scan.png", and "data" becomes "data.png".
    if (suffixes.contains(info.suffix().toLower()))
        return info.fileName();
    const QString base = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
    return base + QLatin1Char('.') + suffixes.constFirst();
}

} // namespace

std::vector<FramePlan> planFrames(const QStringList& inputs, const QString& outputFolder) {
    // Every input by its canonical path, to spot an output that would
    // replace one, whatever name either is given by.
    QHash<QString, QString> inputByPath;
    std::vector<FrameInput> named;
    named.reserve(std::size_t(inputs.size()));
    for (const QString& input : inputs) {
        named.push_back(inputOf(input));
        const QString path = canonicalPath(named.back().file);
        // Inputs with an empty canonical path are left out, and when one file is named twice, the
        // first name is kept for messages.
        if (!path.isEmpty() && !inputByPath.contains(path))
            inputByPath.insert(path, input);
    }

    const QDir folder(outputFolder);
    // Outputs are compared by where they really lead.
    const QDir realFolder(QFileInfo(outputFolder).canonicalFilePath());
    QHash<QString, QString> inputByOutput;
    std::vector<FramePlan> plans;
    plans.reserve(std::size_t(inputs.size()));
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        const QString& input = inputs[i];
        FramePlan plan;
        plan.input = input;
        plan.frames = named[std::size_t(i)];
        const InputFormat format = plan.frames.format;
        // An HDF5 file is written again under its name; CBF frames (32-bit
        // counts) are kept as TIFF, which holds them.
        plan.format = format == InputFormat::Hdf5   ? OutputFormat::Hdf5
                      : format == InputFormat::Fits ? OutputFormat::Fits
                      : format == InputFormat::Cbf  ? OutputFormat::Tiff
                                                    : formatKept(QImageReader::imageFormat(input));
        // An HDF5 output keeps its file's own name; FITS and CBF names come from plan.frames.file
        // rather than from the input as given.
        const QString name =
            format == InputFormat::Hdf5
                ? QFileInfo(plan.frames.file).fileName()
                : outputName(format == InputFormat::Fits || format == InputFormat::Cbf
                                 ? plan.frames.file
                                 : input,
                             plan.format);
        plan.output = folder.filePath(name);

        const QString existing = canonicalPath(plan.output);
        // An output that exists is compared by its canonical path; one not yet made is compared by
        // the real folder joined with its name.
        const QString target = existing.isEmpty() ? realFolder.filePath(name) : existing;
        // Writing over an input is checked before a clash with an earlier output, and only outputs
        // that are not refused are recorded, so a refused plan never blocks a later one.
        if (const auto replaced = inputByPath.constFind(target); replaced != inputByPath.cend()) {
            plan.refusal =
                QStringLiteral("\"%1\" is not corrected: its output \"%2\" is the input \"%3\", "
                               "which is never written over.")
                    .arg(shown(input), shown(plan.output), shown(*replaced));
        } else if (const auto earlier = inputByOutput.constFind(target);
                   earlier != inputByOutput.cend()) {
            plan.refusal = QStringLiteral("\"%1\" is not corrected: its output \"%2\" is already "
                                          "the output of \"%3\".")
                               .arg(shown(input), shown(plan.output), shown(*earlier));
        } else {
            inputByOutput.insert(target, input);
        }
        // Refused plans are kept as well, so plans[i] always belongs to inputs[i].
        plans.push_back(plan);
    }
    return plans;
}

} // namespace rowshift
