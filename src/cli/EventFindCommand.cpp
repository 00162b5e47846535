/*
 * Implements find --events: it fits a line's curvature to one photon event list and writes the
 * calibration, a report and an optional plot. runFindEvents parses the arguments into a Request
 * and runs it. runRequest first checks that no output would overwrite the event list or each
 * other, then reads the list, and then fits. On success it writes the calibration file, then the
 * plot, then the report and the JSON output, stopping at the first failure with exit status 1.
 */
#include "cli/EventFindCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/EventInputs.h"
#include "cli/ExitCode.h"
#include "cli/FindReportText.h"
#include "events/EventCurvature.h"
#include "events/EventListFiles.h"
#include "find/FindPlot.h"
#include "frame/FrameInput.h"
#include "frame/QtMessageCapture.h"
#include "io/AtomicFile.h"
#include "io/SameFile.h"
#include "model/CalibrationFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>

#include <variant>

namespace rowshift {

namespace {

CommandInfo findEventsCommand() {
    return {
        QStringLiteral("find --events"),
        QStringLiteral("rowshift-cli find --events EVENTS [--transpose] [--width W --height H] "
                       "[--columns FROM:TO] [--rows FROM:TO] [--order N] [-o CAL.json] "
                       "[--plot FILE.png] [--json]"),
        QStringLiteral(
            "Finds the curvature of a line from photon events: a polynomial x(y) fitted to the "
            "photons themselves, each one a measurement of where the line lies at its own "
            "height. The line is found by a search over straight tilts (the tilt and column "
            "that gather the most photons), then the curve is fitted photon-weighted and "
            "robustly (Tukey's biweight), in a window that closes in on the line. Its order is "
            "chosen by five-fold cross-validation: the lowest order that predicts the photons "
            "left out within one standard error of the best. Writes the calibration (for "
            "spectrum and apply) to CAL.json with -o, else to standard output; a report to "
            "standard error."),
        eventListHelp() +
            QStringLiteral(
                "\n\nThe frame is W x H pixels (--width, --height), else just large enough "
                "for every photon. Columns and rows count as for find on frames (rows from 0 "
                "at the bottom); --columns and --rows keep the photons within them. --order N "
                "(0 to %1) fits that order; the report still names the one cross-validation "
                "recommends.\n"
                "\n"
                "The report gives the photons' FWHM in whole-column bins before and after the "
                "correction, and the trace as the photons' mean position in 16 bands of "
                "height. --json writes it to standard output as find does (the orders' "
                "\"aicc\" holds their cross-validation scores). --plot FILE.png draws the "
                "photons counted per pixel with the trace and the fit.\n"
                "\n"
                "Exit status: 0 done, 1 an event list could not be read, no line was found, or "
                "an output could not be written (no calibration is written then), 2 usage "
                "error.")
                .arg(MaxEventOrder),
    };
}

// Holds one run's settings. transpose is copied into options.swapped as well, so the reading and
// the fit see the same orientation.
struct Request {
    QString input;
    bool transpose = false;
    EventFindOptions options;
    QString calibrationFile;
    QString plotFile;
    bool json = false;
};

QString native(const QString& file) {
    return QDir::toNativeSeparators(file);
}

QString outputProblem(const Request& r) {
    // Each named output is checked against the file the event list is read from, and then for
    // whether it can be replaced at all. Empty names are outputs that were not asked for and are
    // skipped.
    for (const QString* output : {&r.calibrationFile, &r.plotFile}) {
        if (output->isEmpty())
            continue;
        if (isSameFile(*output, inputFileOf(r.input)))
            return QStringLiteral("\"%1\" is the event list; it is not written over.")
                .arg(native(*output));
        if (const QString problem = unreplaceableTarget(*output); !problem.isEmpty())
            return problem;
    }
    // The two outputs naming one file is refused before anything is read, because the plot would
    // otherwise replace the calibration.
    if (!r.calibrationFile.isEmpty() && !r.plotFile.isEmpty() &&
        isSameFile(r.plotFile, r.calibrationFile))
        return QStringLiteral("-o and --plot name the same file \"%1\".").arg(native(r.plotFile));
    return {};
}

QString writePlot(const Request& r, const EventList& events, const FindResult& result) {
    QByteArray png;
    {
        // QtMessageCapture lives only for this block, so Qt messages raised while drawing the
        // figure (such as font lookups) are caught instead of reaching standard error.
        QtMessageCapture quiet; // font lookups on a machine without fonts
        // The photons are drawn on a frame of the calibration's width and height, the same size
        // the fit reports.
        const Frame image = eventImage(events, result.calibration.width, result.calibration.height);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(findPlot(
                image, result, QStringLiteral("%1, photons").arg(QFileInfo(r.input).fileName()))))
            png.clear();
    }
    // An encoder failure empties the buffer, and that empty buffer is the signal tested here.
    // Otherwise writeFileAtomically returns an empty string on success or the problem found.
    if (png.isEmpty())
        return QStringLiteral("Could not save \"%1\": the PNG encoder failed.")
            .arg(native(r.plotFile));
    return writeFileAtomically(r.plotFile, png);
}

QByteArray jsonDocument(const Request& r, const FindResult& result, std::size_t photons) {
    // Extends the find report's JSON with the event-specific fields. The calibration is embedded
    // as a nested object by parsing the bytes calibrationJson writes, so it matches the
    // calibration file's content.
    QJsonObject root = findReportJson(result.report);
    root.insert(QStringLiteral("events"), r.input);
    root.insert(QStringLiteral("photons"), double(photons));
    root.insert(QStringLiteral("transpose"), r.transpose);
    root.insert(QStringLiteral("orderChosenBy"), QStringLiteral("cross-validation"));
    // Outputs that were not asked for appear as JSON null rather than being left out, so the keys
    // are always present.
    root.insert(QStringLiteral("calibrationFile"),
                r.calibrationFile.isEmpty() ? QJsonValue() : QJsonValue(r.calibrationFile));
    root.insert(QStringLiteral("plotFile"),
                r.plotFile.isEmpty() ? QJsonValue() : QJsonValue(r.plotFile));
    root.insert(QStringLiteral("calibration"),
                QJsonDocument::fromJson(calibrationJson(result.calibration)).object());
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

int runRequest(const Request& r, Console& console) {
    // Output names are checked before the event list is read, so a doomed run stops without
    // reading or fitting.
    if (const QString problem = outputProblem(r); !problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    // readEventLists is given the single input. Its first list is the one the fit uses, and the
    // transpose is applied during reading.
    const EventListsRead read = readEventLists({r.input}, r.transpose);
    if (!read.ok()) {
        console.error(read.error);
        return InputFailed;
    }
    const EventList& events = read.lists.front();
    FindResult result = findCurvatureFromEvents(events, r.options);
    if (!result.ok()) {
        console.error(QStringLiteral("\"%1\": %2").arg(native(r.input), result.error));
        return InputFailed;
    }
    // The calibration records the event list as its source image before it is written anywhere.
    result.calibration.origin.image = r.input;
    // The calibration file is written before the plot. A plot failure therefore still returns 1
    // after the calibration has been written.
    if (!r.calibrationFile.isEmpty())
        if (const QString problem = writeCalibrationFile(r.calibrationFile, result.calibration);
            !problem.isEmpty()) {
            console.error(problem);
            return InputFailed;
        }
    if (!r.plotFile.isEmpty())
        if (const QString problem = writePlot(r, events, result); !problem.isEmpty()) {
            console.error(problem);
            return InputFailed;
        }
    // The report words what photons have itself (the orders scored by
    // cross-validation alone, no bands of rows).
    if (!r.json)
        console.message(findReportText(result.report));
    // Standard output gets the JSON document with --json, the calibration itself when there is no
    // -o, and nothing when the calibration went to a file.
    const QByteArray output = r.json                        ? jsonDocument(r, result, events.size())
                              : r.calibrationFile.isEmpty() ? calibrationJson(result.calibration)
                                                            : QByteArray();
    if (!output.isEmpty() && !console.writeOutput(output)) {
        console.error(QStringLiteral("could not write to standard output."));
        return InputFailed;
    }
    return Success;
}

// --events is listed so the parser accepts the flag that selects this command; width and height
// come from the shared FrameSizeOptions.
struct EventFindOptionTable {
    QCommandLineOption events{QStringLiteral("events"),
                              QStringLiteral("The input is an event list.")};
    QCommandLineOption transpose{QStringLiteral("transpose"),
                                 QStringLiteral("Swap the events' x and y.")};
    FrameSizeOptions size;
    QCommandLineOption columns{QStringLiteral("columns"),
                               QStringLiteral("Search the line in these columns only."),
                               QStringLiteral("FROM:TO")};
    QCommandLineOption rows{QStringLiteral("rows"),
                            QStringLiteral("Fit the photons of these rows only."),
                            QStringLiteral("FROM:TO")};
    QCommandLineOption order{
        QStringLiteral("order"),
        QStringLiteral("The polynomial order, 0 to %1 (default: by cross-validation).")
            .arg(MaxEventOrder),
        QStringLiteral("N")};
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the calibration to CAL.json (replaced only once it is complete)."),
        QStringLiteral("CAL.json")};
    QCommandLineOption plot{QStringLiteral("plot"),
                            QStringLiteral("Draw the photons, the trace and the fit."),
                            QStringLiteral("FILE.png")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Write the report as JSON to standard output.")};

    // In the order the help lists them.
    QList<QCommandLineOption> all() const {
        // The two size options from FrameSizeOptions are listed among the rest so the help shows
        // them in this order.
        return {events, transpose, size.width, size.height, columns,
                rows,   order,     output,     plot,        json};
    }
};

// The search's settings the options give (the frame's size, the columns and
// rows, the order), or the usage error that refuses them.
QString readEventFindOptions(const QCommandLineParser& parser, const EventFindOptionTable& options,
                             EventFindOptions& find) {
    // Frame size problems are reported before the columns, rows and order.
    if (const QString problem = readFrameSize(parser, options.size, find.width, find.height);
        !problem.isEmpty())
        return problem;
    // Columns and rows are read by the same loop. A range left out stays unset, and the error
    // names the option by its first name, for example "--rows must be FROM:TO …".
    for (const auto& [option, range] :
         {std::pair{&options.columns, &find.columns}, std::pair{&options.rows, &find.rows}}) {
        if (!parser.isSet(*option))
            continue;
        *range = wholeNumberRange(parser.value(*option));
        if (!*range)
            return QStringLiteral("--%1 must be FROM:TO, two whole numbers from 0 with FROM <= TO, "
                                  "not \"%2\".")
                .arg(option->names().constFirst(), parser.value(*option));
    }
    // When --order is not given, find.order is left unchanged. A given order must lie from 0 to
    // MaxEventOrder.
    if (parser.isSet(options.order)) {
        find.order = wholeNumber(parser.value(options.order), 0, MaxEventOrder);
        if (!find.order)
            return QStringLiteral("--order must be a whole number from 0 to %1 for events, not "
                                  "\"%2\".")
                .arg(MaxEventOrder)
                .arg(parser.value(options.order));
    }
    return {};
}

// The request the options make, or the usage error that refuses them.
std::variant<Request, QString> readEventFindRequest(const QCommandLineParser& parser,
                                                    const EventFindOptionTable& options) {
    Request r;
    const QStringList inputs = parser.positionalArguments();
    // Exactly one event list is taken: none and two or more get different messages.
    if (inputs.size() != 1)
        return inputs.isEmpty() ? QStringLiteral("no EVENTS list was given.")
                                : QStringLiteral("only one EVENTS list is taken.");
    r.input = inputs.constFirst();
    r.transpose = parser.isSet(options.transpose);
    r.options.swapped = r.transpose;
    // The search options are read before the file names, so a bad range or order is reported even
    // when an output name is also empty.
    if (QString problem = readEventFindOptions(parser, options, r.options); !problem.isEmpty())
        return problem;
    r.calibrationFile = parser.value(options.output);
    r.plotFile = parser.value(options.plot);
    r.json = parser.isSet(options.json);
    // "-o=" or "--plot=" with an empty value is refused. names().last() gives "output" for -o.
    for (const auto* option : {&options.output, &options.plot})
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return QStringLiteral("--%1 needs a file name.").arg(option->names().last());
    return r;
}

} // namespace

int runFindEvents(const QStringList& arguments, Console& console) {
    const CommandInfo command = findEventsCommand();
    const EventFindOptionTable options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("EVENTS"), QStringLiteral("The event list."));
    // Help and command-line errors end the run here with the exit code parseCommandLine chose.
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;
    auto read = readEventFindRequest(parser, options);
    if (const auto* problem = std::get_if<QString>(&read))
        return usageError(console, command, *problem);
    return runRequest(std::get<Request>(read), console);
}

} // namespace rowshift
