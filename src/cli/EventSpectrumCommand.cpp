/*
 * Runs spectrum --events: photon event lists are straightened by a calibration, optionally aligned
 * against one reference list, and summed into one spectrum. runSpectrumEvents parses the command
 * line, and readEventSpectrumRequest with readEventSpectrumOptions turns the option values into an
 * EventSpectrumRequest; a refused value ends the run as a usage error before any file is read.
 * runRequest then has eventSeriesSpectrum build the spectrum, warns about photons left out and
 * lists added without alignment, and writes the files before anything goes to standard output. A
 * refusal or a failed output exits with InputFailed; warnings alone still end in Success.
 */
#include "cli/EventSpectrumCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/EventInputs.h"
#include "cli/ExitCode.h"
#include "cli/SpectrumOptions.h"
#include "events/EventSpectrum.h"
#include "pipeline/EventSpectrumRequest.h"
#include "pipeline/SpectrumOutputs.h"

#include <QDir>

#include <variant>

namespace rowshift {

namespace {

// The usage line, the summary and the long help describe the same options that
// EventSpectrumOptionTable::all() hands to the parser, so each change to one belongs in the
// others. The %1 in the long help is filled with the shared energyAxisHelp() paragraph.
CommandInfo spectrumEventsCommand() {
    return {
        QStringLiteral("spectrum --events"),
        QStringLiteral("rowshift-cli spectrum --events [--calibration CAL.json] [--transpose] "
                       "[--width W --height H] [--oversample K] [--align] [--reference K] "
                       "[--max-drift N] [--align-columns FROM:TO] [--columns FROM:TO] "
                       "[--dispersion D] [--zero auto|COLUMN] "
                       "[-o SPECTRUM.csv] [--plot FILE.png] [--json] EVENTS..."),
        QStringLiteral(
            "Sums photon events into one spectrum: every photon is moved left by the "
            "calibration's exact shift at its own height (no pixel is rebinned; without "
            "--calibration it stays where it landed, for straight lines) and counted in bins of "
            "1/K column (--oversample K), so that a line narrower than a pixel stays narrower "
            "than a pixel. Each EVENTS list is one exposure; with --align each is aligned "
            "against the reference list as spectrum aligns frames. A calibration that find "
            "--events --transpose made is transposed: the events' x and y are swapped for it "
            "as --transpose swaps them."),
        eventListHelp() +
            QStringLiteral(
                "\n\nThe frame is W x H pixels (--width, --height), else the calibration's "
                "(without "
                "one, just large enough for every photon); "
                "heights beyond the calibration's take the shift as the calibration "
                "extrapolates it. Photons that land beyond the frame, before or after their "
                "shift, are counted and named in a warning, and left out.\n"
                "\n"
                "The spectrum is written as spectrum writes it for frames (-o, else standard "
                "output unless --json): a header line \"column,counts,pixels,error\" "
                "(\",energy\" added with --dispersion), then one line per bin: the bin's centre "
                "in columns, the photons' weights summed (1 each without), the detector rows "
                "that reach the bin once moved, over all lists (so counts / pixels evens out "
                "the edges), the standard deviation of the counts (the square root of the "
                "summed squared weights: Poisson for counted photons), and the energy.\n"
                "\n"
                "--align: each list's straightened histogram (bins of 1/K column) is matched "
                "against the reference list's (--reference K, from 0) as spectrum matches "
                "frames: on what the two share, within --max-drift N columns (default 10). A "
                "list whose best match lies on that limit or clearly beyond it "
                "(beyond-max-drift), that correlates below 0.5 or shares less than half its "
                "features with the reference (poor-correlation), or that another drift matches "
                "nearly as well (ambiguous) is named and added without alignment. --columns "
                "FROM:TO limits the bins written and the columns aligned on; --align-columns "
                "FROM:TO measures the drift on those columns alone, of every list (e.g. the "
                "elastic line, with room for its drift).\n"
                "\n"
                "%1\n"
                "\n"
                "--json writes one JSON document to standard output: the lists (index, input, "
                "drift in columns, correlation, status), the FWHM and column of the main peak, "
                "the energy axis, the totals and the bins (the CSV's columns as arrays). "
                "--plot FILE.png draws the spectrum.\n"
                "\n"
                "Exit status: 0 done (warnings included), 1 an input or an output failed, 2 "
                "usage error.")
                .arg(energyAxisHelp()),
    };
}

// spectrum --events keeps its own default limit to the drift.
constexpr int DefaultEventMaxDrift = EventSpectrumOptions{}.maxDrift;

using Request = EventSpectrumRequest;

// The lists added without alignment, and the photons left out.
void reportWarnings(const EventSpectrumResult& result, const Request& r, bool transposed,
                    Console& console) {
    // The --transpose hint is added only when the events were not swapped. A swapped run already
    // measured in transposed coordinates, so suggesting the option there would point nowhere.
    if (result.outside > 0)
        console.error(
            QStringLiteral("warning: %1 photon(s) land beyond the %2 x %3 frame and were left "
                           "out%4.")
                .arg(result.outside)
                .arg(result.spectrum.width)
                .arg(result.spectrum.height)
                .arg(transposed ? QString() : QStringLiteral(" (is --transpose needed?)")));
    // Only the Poor, Beyond and Ambiguous statuses print a warning; a list with any other status
    // passes silently. drift.index is the list's position in r.lists, and the warning prints that
    // same number.
    for (const FrameDrift& drift : result.spectrum.frames) {
        const QString name = QDir::toNativeSeparators(r.lists[drift.index]);
        if (drift.status == DriftStatus::Poor)
            console.error(QStringLiteral("warning: event list %1 (%2) matches the reference poorly "
                                         "(correlation %3, drift %4); added without alignment.")
                              .arg(drift.index)
                              .arg(name)
                              .arg(drift.correlation, 0, 'f', 3)
                              .arg(drift.drift, 0, 'f', 3));
        else if (drift.status == DriftStatus::Beyond)
            console.error(QStringLiteral("warning: event list %1 (%2) drifts beyond --max-drift "
                                         "%3 (best drift found %4, correlation %5); added "
                                         "without alignment.")
                              .arg(drift.index)
                              .arg(name)
                              .arg(r.options.maxDrift)
                              .arg(drift.drift, 0, 'f', 3)
                              .arg(drift.correlation, 0, 'f', 3));
        else if (drift.status == DriftStatus::Ambiguous) {
            // The chosen drift comes first and the rivals follow. For drift 1.25 with rivals -3
            // and 4.5, takeLast removes "4.500" and the message reads "at drifts 1.250, -3.000 and
            // 4.500 columns".
            QStringList drifts{QString::number(drift.drift, 'f', 3)};
            for (double rival : drift.rivalDrifts)
                drifts << QString::number(rival, 'f', 3);
            const QString last = drifts.takeLast();
            console.error(
                QStringLiteral(
                    "warning: event list %1 (%2) matches the reference "
                    "nearly as well at drifts %3 and %4 columns; added "
                    "without alignment (--max-drift N or --align-columns FROM:TO can tell them "
                    "apart).")
                    .arg(drift.index)
                    .arg(name, drifts.join(QStringLiteral(", ")), last));
        }
    }
}

// Why the request made no spectrum.
QString refusalText(const SpectrumRefusal& refusal, const Request& r) {
    // Maps each refusal to the message the user sees. A bad --reference is answered with the valid
    // range: with 3 lists and --reference 5 it reads "--reference 5: there are 3 event lists, 0 to
    // 2."
    switch (refusal.kind) {
    case SpectrumRefusal::Kind::Reference:
        return QStringLiteral("--reference %1: there are %2 event lists, 0 to %3.")
            .arg(r.options.reference)
            .arg(refusal.frames)
            .arg(refusal.frames - 1);
    // A CSV output that names the plot file gets the same clash wording that the frame commands
    // use, built by outputClashText.
    case SpectrumRefusal::Kind::CsvIsPlot:
        return outputClashText({{}, true});
    // Every other refusal kind carries its own finished message.
    default:
        return refusal.message;
    }
}

// Builds the spectrum, reports it and writes it. It returns InputFailed on a refusal or on a
// failed output, and Success otherwise.
int runRequest(const Request& r, Console& console) {
    const EventSeriesSpectrum made = eventSeriesSpectrum(r);
    if (!made.ok()) {
        console.error(refusalText(made.refusal, r));
        return InputFailed;
    }
    const EventSpectrumResult& result = made.result;
    // Warnings go out before any file is written, so they appear even when an output later fails.
    // made.swapped tells whether the events were transposed, for the --transpose hint.
    reportWarnings(result, r, made.swapped, console);
    // The JSON document is wrapped in a lambda, so building it is left to printSpectrum rather
    // than done for every run.
    const auto json = [&] { return eventSeriesSpectrumDocument(made, r); };
    // The files are written first, and standard output is printed only once writing succeeded.
    // Either step's message ends the run with InputFailed.
    QString problem = writeEventSeriesSpectrum(made, r);
    if (problem.isEmpty())
        problem = printSpectrum(result.spectrum, r.outputs, json, console);
    if (!problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    return Success;
}

// The command's options, built once per run. They are grouped with the shared helpers (frame size,
// bins, alignment, energy axis) whose readers take the same groups.
struct EventSpectrumOptionTable {
    QCommandLineOption events{QStringLiteral("events"),
                              QStringLiteral("The inputs are event lists.")};
    QCommandLineOption calibration{
        QStringLiteral("calibration"),
        QStringLiteral("The calibration; without it the lines are straight."),
        QStringLiteral("CAL.json")};
    QCommandLineOption transpose{
        QStringLiteral("transpose"),
        QStringLiteral("Swap the events' x and y (a transposed calibration says so itself).")};
    FrameSizeOptions size;
    BinOptions bins{QStringLiteral("Only the columns FROM to TO (both included).")};
    // The alignment options speak of a "list" where spectrum speaks of frames, and their help
    // shows this command's own default limit on the drift.
    AlignOptions align{QStringLiteral("list"), QString::number(DefaultEventMaxDrift)};
    EnergyAxisOptions energy;
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the spectrum to this CSV file (replaced only once it is complete)."),
        QStringLiteral("SPECTRUM.csv")};
    QCommandLineOption plot{QStringLiteral("plot"),
                            QStringLiteral("Draw the spectrum into a PNG file."),
                            QStringLiteral("FILE.png")};
    QCommandLineOption json{
        QStringLiteral("json"),
        QStringLiteral("Write the drifts, the FWHM and the totals as JSON to standard output.")};

    // In the order the help lists them.
    QList<QCommandLineOption> all() const {
        // The parser only accepts options listed here, so every option added to the table must
        // also be added to this list.
        return {events,         calibration,
                transpose,      size.width,
                size.height,    bins.oversample,
                align.align,    align.reference,
                align.maxDrift, align.alignColumns,
                bins.columns,   energy.dispersion,
                energy.zero,    output,
                plot,           json};
    }
};

// The binning's settings the options give (the frame's size, the bins, the
// alignment, the energy axis), or the usage error that refuses them.
QString readEventSpectrumOptions(const QCommandLineParser& parser,
                                 const EventSpectrumOptionTable& options,
                                 EventSpectrumOptions& binning) {
    // The groups are read in the order frame size, bins, alignment, energy axis, and the first
    // error ends the reading. Values that are not given keep the defaults already in binning.
    if (QString problem = readFrameSize(parser, options.size, binning.width, binning.height);
        !problem.isEmpty())
        return problem;
    if (QString problem = readBins(parser, options.bins, binning.oversample, binning.columns);
        !problem.isEmpty())
        return problem;
    AlignChoice alignment;
    if (QString problem = readAlign(parser, options.align, QStringLiteral("list"), alignment);
        !problem.isEmpty())
        return problem;
    binning.align = alignment.align;
    binning.reference = alignment.reference;
    // Without --max-drift the limit falls back to this command's own default, not to the one
    // spectrum uses for frames.
    binning.maxDrift = alignment.maxDrift.value_or(DefaultEventMaxDrift);
    binning.alignColumns = alignment.alignColumns;
    // The energy axis is read last, and its result is returned as is: empty when everything was
    // understood.
    return readEnergyAxis(parser, options.energy, binning.dispersion, binning.zero);
}

// The request the options make, or the usage error that refuses them.
std::variant<Request, QString> readEventSpectrumRequest(const QCommandLineParser& parser,
                                                        const EventSpectrumOptionTable& options) {
    // Builds the request from the parsed options. The checks run in a fixed order: the calibration
    // name, then the presence of event lists, then the binning options, then the output names.
    Request r;
    r.calibrationFile = parser.value(options.calibration);
    r.outputs = {parser.value(options.output), parser.value(options.plot),
                 parser.isSet(options.json)};
    r.transpose = parser.isSet(options.transpose);
    r.lists = parser.positionalArguments();
    // --calibration given with an empty value is refused, while leaving the option out means
    // straight lines.
    if (parser.isSet(options.calibration) && r.calibrationFile.isEmpty())
        return QStringLiteral("--calibration needs a file name.");
    if (r.lists.isEmpty())
        return QStringLiteral("no EVENTS list was given.");
    if (QString problem = readEventSpectrumOptions(parser, options, r.options); !problem.isEmpty())
        return problem;
    // names().last() is the long name, so an empty -o is reported as "--output needs a file name."
    for (const auto* option : {&options.output, &options.plot})
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return QStringLiteral("--%1 needs a file name.").arg(option->names().last());
    return r;
}

} // namespace

// Entry point for spectrum --events: it returns the exit code from parsing, from a usage error, or
// from running the request.
int runSpectrumEvents(const QStringList& arguments, Console& console) {
    const CommandInfo command = spectrumEventsCommand();
    const EventSpectrumOptionTable options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("EVENTS"), QStringLiteral("Event lists."),
                                 QStringLiteral("EVENTS..."));
    // A value from parseCommandLine ends the run with that exit code before any option is read.
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;
    auto read = readEventSpectrumRequest(parser, options);
    if (const auto* problem = std::get_if<QString>(&read))
        return usageError(console, command, *problem);
    // Reaching this point means readEventSpectrumRequest returned a request, so std::get here
    // cannot throw.
    return runRequest(std::get<Request>(read), console);
}

} // namespace rowshift
