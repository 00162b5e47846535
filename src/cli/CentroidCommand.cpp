/*
 * Implements the centroid command: its help, the parsing of its options into a CentroidCall, and
 * the reporting of what centroidFiles finds. runCentroid parses the arguments and hands them to
 * readCentroidCall, which checks the inputs and files, and then to readCentroidOptions, which
 * checks the numbers. runRequest then runs the search. Either a text summary goes to standard
 * error with the events as CSV on standard output (when there is no -o), or a JSON summary goes to
 * standard output. The -o file is not written here; it reaches centroidFiles inside the request.
 */
#include "cli/CentroidCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/EventInputs.h"
#include "cli/ExitCode.h"
#include "events/Centroiding.h"
#include "events/EventListFiles.h"
#include "pipeline/SeriesCentroids.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>
#include <variant>

namespace rowshift {

namespace {

// The description and details are plain paragraphs. parseCommandLine and its help text wrap them
// to the help width, so they carry no line breaks of their own except for paragraph breaks.
CommandInfo centroidCommand() {
    return {
        QStringLiteral("centroid"),
        QStringLiteral("rowshift-cli centroid [--dark FILE] [--mask FILE] [--threshold T] "
                       "[--max-cluster N] "
                       "[--max-brightness F] [--estimator com|eta] [-o EVENTS] [--json] "
                       "INPUT..."),
        QStringLiteral(
            "Finds single photons in CCD frames read in photon-counting mode and writes them as "
            "an event list, each photon's position to a fraction of a pixel. Each INPUT is "
            "anything spectrum reads: an image file, a multi-page TIFF or an HDF5 dataset "
            "FILE.h5:/path (2-D: one frame; 3-D: frames x rows x columns); frames are read one "
            "at a time."),
        QStringLiteral(
            "Bad pixels light no photon: --mask FILE (one frame of the frames' size, non-zero = "
            "bad, any frame format; a NeXus file's own pixel_mask beside its frames counts too) "
            "names them, and each is read as its good neighbours say it would be. (Single lit "
            "pixels are what photons make here, so no defect is found by itself.) "
            "In every frame the dark (--dark FILE, one frame of the frames' size) is subtracted, "
            "the bias is the frame's median and its noise sigma the spread of its quartiles; "
            "pixels more than --threshold T ADU above the bias (default 5 noise sigmas) that "
            "touch, also diagonally, form one cluster. A cluster's position is the centre of "
            "mass of the signal above the bias over the cluster and the pixels around it "
            "(--estimator com, the default); --estimator eta maps each position's fraction of "
            "a pixel through the distribution of those fractions over all the photons, so that "
            "they spread evenly over the pixel (it needs at least 200 photons and photons that "
            "land evenly within pixels; docs/accuracy.md compares the two). Clusters of more "
            "than --max-cluster N pixels above the threshold (default 9) are cosmic rays or "
            "pile-up, and clusters brighter than --max-brightness F times the median cluster "
            "of all the inputs (default 1.5; 0: no limit; used from 16 clusters on, so that "
            "sparse frames of a few photons each are judged too) are two photons or more: "
            "both are rejected and counted per frame.\n"
            "\n"
            "The events are written with -o EVENTS (a CSV file, or FILE.h5:/dataset for a new "
            "HDF5 file holding an N x 4 float64 dataset), else as CSV to standard output "
            "(unless --json): the header \"x,y,frame,intensity\", then one photon per line: x "
            "the column and y the height, pixel centres at whole numbers (x = 0 the left "
            "column, y = 0 the bottom row, as find and the calibration count rows), frame "
            "counted from 0 over all INPUTs, intensity the cluster's signal above the bias in "
            "ADU. The output is written only once every frame was read, and replaces a file of "
            "its name only once complete.\n"
            "\n"
            "A summary goes to standard error: frames, events, clusters rejected, and the "
            "first frame's bias, noise and threshold. --json writes it (with every frame's) to "
            "standard output instead, and needs -o.\n"
            "\n"
            "Exit status: 0 done, 1 an input or the output failed, 2 usage error."),
    };
}

// The request, and whether the summary goes to standard output as JSON.
struct CentroidCall {
    CentroidRequest request;
    bool json = false;
};

// Gives one frame's counts as a JSON object. summaryJson adds the frame's index, input and frame
// number to each object, and builds the totals object separately.
QJsonObject countsJson(const CentroidCounts& counts) {
    return {{QStringLiteral("bias"), counts.bias},
            {QStringLiteral("noise"), counts.noise},
            {QStringLiteral("threshold"), counts.threshold},
            {QStringLiteral("clusters"), counts.clusters},
            {QStringLiteral("events"), counts.events},
            {QStringLiteral("tooLarge"), counts.tooLarge},
            {QStringLiteral("tooBright"), counts.tooBright}};
}

CentroidCounts totalsOf(const std::vector<CentroidCounts>& frames) {
    // Only the four counters are summed. Bias, noise and threshold keep the values of a
    // default-constructed CentroidCounts.
    CentroidCounts totals;
    for (const CentroidCounts& frame : frames) {
        totals.clusters += frame.clusters;
        totals.events += frame.events;
        totals.tooLarge += frame.tooLarge;
        totals.tooBright += frame.tooBright;
    }
    return totals;
}

QByteArray summaryJson(const SeriesCentroids& found, const CentroidRequest& request) {
    const FrameSeries& series = found.series;
    QJsonArray frames;
    for (std::size_t i = 0; i < found.frames.size(); ++i) {
        QJsonObject frame = countsJson(found.frames[i]);
        // place.input indexes series.inputs, so each frame entry names the input file it was read
        // from, alongside its running index over all inputs.
        const FramePlace place = series.placeOf(int(i));
        frame.insert(QStringLiteral("index"), int(i));
        frame.insert(QStringLiteral("input"), series.inputs[place.input]);
        frame.insert(QStringLiteral("frame"), place.frame);
        frames.append(frame);
    }
    // The events total is the length of found.events, while clusters, tooLarge and tooBright are
    // the sums from totalsOf.
    const CentroidCounts totals = totalsOf(found.frames);
    QJsonObject document{
        {QStringLiteral("format"), QStringLiteral("rowshift-centroid")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("frames"), frames},
        {QStringLiteral("totals"), QJsonObject{{QStringLiteral("frames"), int(found.frames.size())},
                                               {QStringLiteral("clusters"), totals.clusters},
                                               {QStringLiteral("events"), int(found.events.size())},
                                               {QStringLiteral("tooLarge"), totals.tooLarge},
                                               {QStringLiteral("tooBright"), totals.tooBright}}},
        {QStringLiteral("estimator"), request.options.estimator == CentroidEstimator::EtaCorrected
                                          ? QStringLiteral("eta")
                                          : QStringLiteral("com")},
        {QStringLiteral("output"),
         request.outputFile.isEmpty() ? QJsonValue() : QJsonValue(request.outputFile)},
    };
    if (!request.darkFile.isEmpty())
        document.insert(QStringLiteral("dark"), request.darkFile);
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

QString summaryText(const SeriesCentroids& found) {
    const CentroidCounts totals = totalsOf(found.frames);
    // With no frames at all, the Frame 0 figures come from a default CentroidCounts instead of
    // reading front() of an empty vector.
    const CentroidCounts first = found.frames.empty() ? CentroidCounts{} : found.frames.front();
    return QStringLiteral("centroid: %1 frame(s), %2 events; %3 clusters rejected (%4 too large, "
                          "%5 too bright). Frame 0: bias %6, noise %7, threshold %8 ADU above "
                          "the bias.")
        .arg(found.frames.size())
        .arg(found.events.size())
        .arg(totals.tooLarge + totals.tooBright)
        .arg(totals.tooLarge)
        .arg(totals.tooBright)
        .arg(first.bias, 0, 'f', 2)
        .arg(first.noise, 0, 'f', 2)
        .arg(first.threshold, 0, 'f', 2);
}

int runRequest(const CentroidCall& call, Console& console) {
    const CentroidRequest& request = call.request;
    const SeriesCentroids found = centroidFiles(request);
    if (!found.ok()) {
        // When the dark frame did not fit, the dark file's name in native separators is appended
        // to the error, so the message names which file was at fault.
        console.error(found.darkMismatch
                          ? QStringLiteral("%1 (dark frame \"%2\")")
                                .arg(found.error, QDir::toNativeSeparators(request.darkFile))
                          : found.error);
        return InputFailed;
    }
    // In JSON mode only the summary is written. The events are not printed, because
    // readCentroidCall has already refused --json without -o.
    if (call.json) {
        if (!console.writeOutput(summaryJson(found, request))) {
            console.error(QStringLiteral("could not write to standard output."));
            return InputFailed;
        }
        return Success;
    }
    // The text summary goes to standard error first. The CSV goes to standard output only when no
    // -o was given, so with -o nothing reaches standard output here.
    console.message(summaryText(found));
    if (request.outputFile.isEmpty() && !console.writeOutput(centroidEventsCsv(found.events))) {
        console.error(QStringLiteral("could not write to standard output."));
        return InputFailed;
    }
    return Success;
}

std::optional<double> positiveNumber(const QString& text, bool zeroAllowed) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Accepts only finite values of at least 0, and 0 itself only when zeroAllowed. For example,
    // "-1", "inf" and "nan" are refused, "0" is refused for --threshold but accepted for
    // --max-brightness, and "2.5" gives 2.5.
    if (!ok || !std::isfinite(value) || value < 0 || (value == 0 && !zeroAllowed))
        return std::nullopt;
    return value;
}

struct CentroidOptionTable {
    QCommandLineOption dark{QStringLiteral("dark"),
                            QStringLiteral("Subtract this dark frame from every frame first."),
                            QStringLiteral("FILE")};
    QCommandLineOption mask{
        QStringLiteral("mask"),
        QStringLiteral("The detector's bad pixels: one frame of the frames' size, non-zero = bad "
                       "(a NeXus file's own pixel_mask counts too)."),
        QStringLiteral("FILE")};
    QCommandLineOption threshold{
        QStringLiteral("threshold"),
        QStringLiteral("ADU above the bias a pixel must exceed (default 5 noise sigmas)."),
        QStringLiteral("T")};
    QCommandLineOption cluster{
        QStringLiteral("max-cluster"),
        QStringLiteral("The most pixels one photon may light (default %1).").arg(DefaultMaxCluster),
        QStringLiteral("N"), QString::number(DefaultMaxCluster)};
    QCommandLineOption brightness{
        QStringLiteral("max-brightness"),
        QStringLiteral("Reject clusters brighter than F times the median (default 1.5; 0 none)."),
        QStringLiteral("F"), QStringLiteral("1.5")};
    QCommandLineOption estimator{
        QStringLiteral("estimator"),
        QStringLiteral("com (centre of mass, default) or eta (corrected)."),
        QStringLiteral("com|eta"), QStringLiteral("com")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Write the events to EVENTS.csv or FILE.h5:/dataset."),
                              QStringLiteral("EVENTS")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Write the summary as JSON to standard output.")};

    // In the order the help lists them.
    QList<QCommandLineOption> all() const {
        return {dark, mask, threshold, cluster, brightness, estimator, output, json};
    }
};

// The photon search's settings the options give, or the usage error that
// refuses them.
QString readCentroidOptions(const QCommandLineParser& parser, const CentroidOptionTable& options,
                            CentroidOptions& centroid) {
    // The threshold is set only when typed, and otherwise keeps whatever centroid holds. A typed 0
    // is refused because a threshold of 0 ADU would not be above the bias.
    if (parser.isSet(options.threshold)) {
        centroid.threshold = positiveNumber(parser.value(options.threshold), false);
        if (!centroid.threshold)
            return QStringLiteral("--threshold must be a number above 0, not \"%1\".")
                .arg(parser.value(options.threshold));
    }
    // The default text of DefaultMaxCluster is parsed like a typed value. wholeNumber takes digits
    // only, so "9.0" or "1e3" are refused, and the limit is 1 to 1,000,000.
    const auto cluster = wholeNumber(parser.value(options.cluster), 1, 1'000'000);
    if (!cluster)
        return QStringLiteral("--max-cluster must be a whole number from 1, not \"%1\".")
            .arg(parser.value(options.cluster));
    centroid.maxCluster = *cluster;
    // Here 0 is accepted; the help describes it as no brightness limit.
    const auto brightness = positiveNumber(parser.value(options.brightness), true);
    if (!brightness)
        return QStringLiteral("--max-brightness must be 0 or a number above it, not \"%1\".")
            .arg(parser.value(options.brightness));
    centroid.maxBrightness = *brightness;
    const QString estimator = parser.value(options.estimator);
    // The comparison is case-sensitive, so "ETA" or "Com" are usage errors.
    if (estimator != QLatin1String("com") && estimator != QLatin1String("eta"))
        return QStringLiteral("--estimator must be com or eta, not \"%1\".").arg(estimator);
    centroid.estimator = estimator == QLatin1String("eta") ? CentroidEstimator::EtaCorrected
                                                           : CentroidEstimator::CentreOfMass;
    return {};
}

// The call the options make, or the usage error that refuses them.
std::variant<CentroidCall, QString> readCentroidCall(const QCommandLineParser& parser,
                                                     const CentroidOptionTable& options) {
    CentroidCall call;
    CentroidRequest& request = call.request;
    request.inputs = parser.positionalArguments();
    request.darkFile = parser.value(options.dark);
    request.maskFile = parser.value(options.mask);
    request.outputFile = parser.value(options.output);
    call.json = parser.isSet(options.json);
    // The checks run in this order, so a missing INPUT is reported before any option problem.
    if (request.inputs.isEmpty())
        return QStringLiteral("no INPUT was given.");
    // With --json, standard output carries the summary, so the events must have a file; otherwise
    // they would have nowhere to go.
    if (call.json && request.outputFile.isEmpty())
        return QStringLiteral("--json needs -o EVENTS: standard output holds the summary, so the "
                              "events need a file.");
    // An option given with an empty value, such as "--dark=", is refused here. names().last()
    // gives the long name, so -o is reported as "--output needs a file name."
    for (const auto* option : {&options.output, &options.dark, &options.mask})
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return QStringLiteral("--%1 needs a file name.").arg(option->names().last());
    // The numeric options are read last, into request.options, and the first problem found is
    // returned.
    if (QString problem = readCentroidOptions(parser, options, request.options); !problem.isEmpty())
        return problem;
    return call;
}

} // namespace

int runCentroid(const QStringList& arguments, Console& console) {
    const CommandInfo command = centroidCommand();
    const CentroidOptionTable options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("INPUT"),
                                 QStringLiteral("Images, multi-page TIFFs, FILE.h5:/dataset."),
                                 QStringLiteral("INPUT..."));
    // An exit code here means help was printed (0), help could not be written (1), or the command
    // line was refused (2). In each case nothing runs.
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;
    auto read = readCentroidCall(parser, options);
    // Every refusal from the option readers becomes a usage error with exit status 2 and a pointer
    // to the command's help.
    if (const auto* problem = std::get_if<QString>(&read))
        return usageError(console, command, *problem);
    return runRequest(std::get<CentroidCall>(read), console);
}

} // namespace rowshift
