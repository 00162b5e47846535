#include "cli/EventSpectrumCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/EventInputs.h"
#include "cli/ExitCode.h"
#include "io/SameFile.h"
#include "events/EventSpectrum.h"
#include "io/AtomicFile.h"
#include "model/CalibrationFile.h"
#include "spectrum/SpectrumExport.h"
#include "spectrum/SpectrumPlot.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

namespace {

CommandInfo spectrumEventsCommand() {
    return {
        QStringLiteral("spectrum --events"),
        QStringLiteral("rowshift-cli spectrum --events --calibration CAL.json [--transpose] "
                       "[--oversample K] [--align] [--reference K] [--columns FROM:TO] "
                       "[-o SPECTRUM.csv] [--plot FILE.png] [--json] EVENTS..."),
        QStringLiteral(
            "Sums photon events into one spectrum: every photon is moved left by the "
            "calibration's exact shift at its own height (no pixel is rebinned) and counted in "
            "bins of 1/K column (--oversample K), so that a line narrower than a pixel stays "
            "narrower than a pixel. Each EVENTS list is one exposure; with --align each is "
            "aligned against the reference list as spectrum aligns frames."),
        eventListHelp() +
            QStringLiteral(
                "\n\nThe frame is the calibration's: photons that land beyond it, before or "
                "after their shift, are counted and named in a warning, and left out.\n"
                "\n"
                "The spectrum is written as spectrum writes it for frames (-o, else standard "
                "output unless --json): \"column,counts,pixels\", one line per bin; counts sum "
                "the photons' weights (1 each without), pixels the detector rows that reach the "
                "bin once moved, over all lists, so counts / pixels evens out the edges.\n"
                "\n"
                "--align: each list's straightened histogram (bins of 1/K column) is "
                "cross-correlated with the reference list's (--reference K, from 0); a list "
                "whose correlation is below 0.5, or whose drift is 10 columns or more, is named "
                "and added without alignment. --json writes the lists' drifts, the FWHM and "
                "the totals; --plot FILE.png draws the spectrum.\n"
                "\n"
                "Exit status: 0 done (warnings included), 1 an input or an output failed, 2 "
                "usage error."),
    };
}

struct Request {
    QString calibrationFile;
    QString outputFile;
    QString plotFile;
    bool json = false;
    bool transpose = false;
    QStringList inputs;
    EventSpectrumOptions options;
};

QString outputClash(const Request& r) {
    QStringList read = {r.calibrationFile};
    for (const QString& input : r.inputs)
        read << eventInputFile(input);
    for (const QString& output : {r.outputFile, r.plotFile}) {
        if (output.isEmpty())
            continue;
        for (const QString& file : read)
            if (isSameFile(output, file))
                return QStringLiteral("\"%1\" is an input; it is not written over.")
                    .arg(QDir::toNativeSeparators(output));
        if (const QString problem = unreplaceableTarget(output); !problem.isEmpty())
            return problem;
    }
    if (!r.outputFile.isEmpty() && !r.plotFile.isEmpty() && isSameFile(r.outputFile, r.plotFile))
        return QStringLiteral("-o and --plot name the same file.");
    return {};
}

QByteArray jsonDocument(const EventSpectrumResult& result, const Request& r) {
    QJsonObject document = spectrumJson(result.spectrum);
    QJsonArray frames = document.value(QStringLiteral("frames")).toArray();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QJsonObject frame = frames[i].toObject();
        frame.insert(QStringLiteral("input"), r.inputs[i]);
        frames[i] = frame;
    }
    document.insert(QStringLiteral("frames"), frames);
    document.insert(QStringLiteral("format"), QStringLiteral("rowshift-spectrum"));
    document.insert(QStringLiteral("version"), 1);
    document.insert(QStringLiteral("events"), true);
    document.insert(QStringLiteral("transpose"), r.transpose);
    document.insert(QStringLiteral("outside"), double(result.outside));
    document.insert(QStringLiteral("calibration"), r.calibrationFile);
    document.insert(QStringLiteral("align"), r.options.align);
    document.insert(QStringLiteral("reference"), r.options.reference);
    const SampleRange columns =
        r.options.columns.value_or(SampleRange{0, result.spectrum.width - 1});
    document.insert(QStringLiteral("columns"), QJsonObject{{QStringLiteral("from"), columns.from},
                                                           {QStringLiteral("to"), columns.to}});
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QString writeOutputs(const EventSpectrumResult& result, const Request& r, Console& console) {
    if (!r.outputFile.isEmpty())
        if (QString problem = writeFileAtomically(r.outputFile, spectrumCsv(result.spectrum));
            !problem.isEmpty())
            return problem;
    if (!r.plotFile.isEmpty()) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        const QString title = QStringLiteral("%1 event list(s), %2")
                                  .arg(r.inputs.size())
                                  .arg(QDir::toNativeSeparators(r.inputs.constFirst()));
        if (!writer.write(spectrumPlot(result.spectrum, title)))
            return QStringLiteral("the plot could not be made: %1.").arg(writer.errorString());
        if (QString problem = writeFileAtomically(r.plotFile, bytes); !problem.isEmpty())
            return problem;
    }
    const bool csvToOutput = r.outputFile.isEmpty() && !r.json;
    if (csvToOutput || r.json)
        if (!console.writeOutput(csvToOutput ? spectrumCsv(result.spectrum)
                                             : jsonDocument(result, r)))
            return QStringLiteral("could not write to standard output.");
    return {};
}

int runRequest(const Request& r, Console& console) {
    if (const QString clash = outputClash(r); !clash.isEmpty()) {
        console.error(clash);
        return InputFailed;
    }
    const CalibrationRead calibration = readCalibrationFile(r.calibrationFile);
    if (!calibration.ok()) {
        console.error(calibration.error);
        return InputFailed;
    }
    if (r.options.reference >= r.inputs.size()) {
        console.error(QStringLiteral("--reference %1: there are %2 event lists, 0 to %3.")
                          .arg(r.options.reference)
                          .arg(r.inputs.size())
                          .arg(r.inputs.size() - 1));
        return InputFailed;
    }
    const EventInputsRead read = readEventInputs(r.inputs, r.transpose);
    if (!read.ok()) {
        console.error(read.error);
        return InputFailed;
    }
    const EventSpectrumResult result =
        eventSpectrum(read.lists, calibration.calibration, r.options);
    if (!result.ok()) {
        console.error(result.error);
        return InputFailed;
    }
    if (result.outside > 0)
        console.error(
            QStringLiteral("warning: %1 photon(s) land beyond the calibration's %2 x %3 "
                           "frame and were left out%4.")
                .arg(result.outside)
                .arg(calibration.calibration.width)
                .arg(calibration.calibration.height)
                .arg(r.transpose ? QString() : QStringLiteral(" (is --transpose needed?)")));
    for (const FrameDrift& drift : result.spectrum.frames)
        if (drift.status == DriftStatus::Poor)
            console.error(QStringLiteral("warning: event list %1 (%2) matches the reference poorly "
                                         "(correlation %3, drift %4); added without alignment.")
                              .arg(drift.index)
                              .arg(QDir::toNativeSeparators(r.inputs[drift.index]))
                              .arg(drift.correlation, 0, 'f', 3)
                              .arg(drift.drift, 0, 'f', 3));
    if (const QString problem = writeOutputs(result, r, console); !problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    return Success;
}

} // namespace

int runSpectrumEvents(const QStringList& arguments, Console& console) {
    const CommandInfo command = spectrumEventsCommand();
    QCommandLineParser parser;
    const QCommandLineOption eventsOption(QStringLiteral("events"),
                                          QStringLiteral("The inputs are event lists."));
    const QCommandLineOption calibrationOption(QStringLiteral("calibration"),
                                               QStringLiteral("The calibration (required)."),
                                               QStringLiteral("CAL.json"));
    const QCommandLineOption transposeOption(QStringLiteral("transpose"),
                                             QStringLiteral("Swap the events' x and y."));
    const QCommandLineOption oversampleOption(
        QStringLiteral("oversample"),
        QStringLiteral("Bins per column, 1 (default) to %1.").arg(MaxOversample),
        QStringLiteral("K"), QStringLiteral("1"));
    const QCommandLineOption alignOption(
        QStringLiteral("align"), QStringLiteral("Measure and undo the drift of every list."));
    const QCommandLineOption referenceOption(
        QStringLiteral("reference"),
        QStringLiteral("The list aligned to, counting from 0 (default 0); needs --align."),
        QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption columnsOption(
        QStringLiteral("columns"), QStringLiteral("Only the columns FROM to TO (both included)."),
        QStringLiteral("FROM:TO"));
    const QCommandLineOption outputOption(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the spectrum to this CSV file (replaced only once it is complete)."),
        QStringLiteral("SPECTRUM.csv"));
    const QCommandLineOption plotOption(QStringLiteral("plot"),
                                        QStringLiteral("Draw the spectrum into a PNG file."),
                                        QStringLiteral("FILE.png"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Write the drifts, the FWHM and the totals as JSON to standard output."));
    parser.addOptions({eventsOption, calibrationOption, transposeOption, oversampleOption,
                       alignOption, referenceOption, columnsOption, outputOption, plotOption,
                       jsonOption});
    parser.addPositionalArgument(QStringLiteral("EVENTS"), QStringLiteral("Event lists."),
                                 QStringLiteral("EVENTS..."));
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;

    Request r;
    r.calibrationFile = parser.value(calibrationOption);
    r.outputFile = parser.value(outputOption);
    r.plotFile = parser.value(plotOption);
    r.json = parser.isSet(jsonOption);
    r.transpose = parser.isSet(transposeOption);
    r.inputs = parser.positionalArguments();
    if (r.calibrationFile.isEmpty())
        return usageError(console, command, QStringLiteral("--calibration CAL.json is required."));
    if (r.inputs.isEmpty())
        return usageError(console, command, QStringLiteral("no EVENTS list was given."));
    const auto oversample = wholeNumber(parser.value(oversampleOption), 1, MaxOversample);
    if (!oversample)
        return usageError(console, command,
                          QStringLiteral("--oversample must be a whole number from 1 to %1, not "
                                         "\"%2\".")
                              .arg(MaxOversample)
                              .arg(parser.value(oversampleOption)));
    r.options.oversample = *oversample;
    r.options.align = parser.isSet(alignOption);
    const auto reference =
        wholeNumber(parser.value(referenceOption), 0, std::numeric_limits<int>::max());
    if (!reference)
        return usageError(console, command,
                          QStringLiteral("--reference must be a list number from 0, not \"%1\".")
                              .arg(parser.value(referenceOption)));
    if (parser.isSet(referenceOption) && !r.options.align)
        return usageError(console, command, QStringLiteral("--reference needs --align."));
    r.options.reference = *reference;
    if (parser.isSet(columnsOption)) {
        r.options.columns = eventRange(parser.value(columnsOption));
        if (!r.options.columns)
            return usageError(console, command,
                              QStringLiteral("--columns must be FROM:TO, whole numbers with FROM "
                                             "<= TO, not \"%1\".")
                                  .arg(parser.value(columnsOption)));
    }
    for (const auto* option : {&outputOption, &plotOption})
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return usageError(
                console, command,
                QStringLiteral("--%1 needs a file name.").arg(option->names().last()));
    return runRequest(r, console);
}
