/*
 * Runs the "apply" subcommand. runApply registers the ApplyOptions on a parser and lets
 * parseCommandLine handle the call first. readApplyRequest then checks the mix of options and
 * turns them into an ApplyRequest or a usage error. applyAndReport hands the request to applyFiles
 * with a report that prints failures and progress on the console, and it maps the outcome to an
 * exit code. Usage problems are all decided before any image is touched.
 */
#include "cli/ApplyCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "imageops/FillValue.h"
#include "imageops/ShiftKindName.h"
#include "pipeline/ApplyRequest.h"

#include <QThread>

#include <algorithm>
#include <optional>
#include <variant>

namespace rowshift {

namespace {

// Upper bound for --jobs, passed to wholeNumber as the range 1..MaxJobs.
constexpr int MaxJobs = 1024;

// The name, usage, description and details strings that parseCommandLine and usageError are given;
// the exit statuses listed here must stay in step with what applyAndReport and usageError return.
CommandInfo applyCommand() {
    return {
        QStringLiteral("apply"),
        QStringLiteral(
            "rowshift-cli apply --table TABLE -o OUTDIR [--jobs N] [--keep-depth] "
            "IMAGE...\n"
            "       rowshift-cli apply --calibration CAL.json -o OUTDIR "
            "[--shift whole|linear] [--fill VALUE|nan] [--transpose] [--jobs N] IMAGE..."),
        QStringLiteral(
            "Corrects each IMAGE exactly as LOAD, CORRECT and SAVE do in the window: the image "
            "is placed at the top left of the white 512 x 512 canvas (anything beyond is cut "
            "off), every row is shifted left by its shift from TABLE and its vacated right end "
            "painted grey (128, 128, 128), and the result is written into OUTDIR under the same "
            "file name. A BMP becomes the window's 24-bit BMP, byte for byte; a PNG or TIFF "
            "stays PNG or TIFF; any other format (JPEG, say) is written as PNG with the "
            "extension changed, never lossy.\n"
            "\n"
            "With --calibration CAL.json instead (as \"rowshift-cli fit --calibration\" writes "
            "it), each IMAGE is corrected at its full size: every frame (every page of a TIFF "
            "stack) keeps its size and its sample type (8- or 16-bit grey, 32-bit integer, "
            "32-bit float), row y moves left by the calibration's shift s(y), and the vacated "
            "pixels take the fill. Colour images are corrected channel by channel. Images must "
            "be as high as the frames the calibration was made for; others are refused. A "
            "transposed calibration (find --transpose, or --transpose here) moves columns up "
            "instead: images must then be as wide as it is high, and keep their orientation. "
            "Output "
            "formats are as with --table; grey PNG stays grey PNG of its depth, TIFF keeps its "
            "sample type and pages. A FITS image (.fits, .fits.gz, .fits.fz, FILE.fits[N]) is "
            "written as plain FITS named FILE.fits, its header kept: the values stored as the "
            "input stored them (BITPIX, BZERO, BSCALE), a cube plane by plane. An HDF5 input "
            "(FILE.h5:/dataset, a group, or a NeXus file named alone) is written as a copy of "
            "its file under its name, the frames' datasets at the same paths with the same "
            "type, chunks and filters, and an NXprocess rowshift_apply recording the "
            "calibration. A CBF frame is read through libcbf."),
        QStringLiteral(
            "--shift whole (the default) moves each row by floor(s + 0.5) whole pixels, as the "
            "window does; --shift linear moves it by s exactly: each output pixel takes the "
            "overlap-weighted share of the two source pixels it covers, so a row keeps its sum "
            "apart from what leaves at the edge, and integer samples round to nearest and clamp "
            "to their range. --fill is 0 by default (no fake counts), a number within the "
            "sample range, or nan (float32 frames only).\n"
            "\n"
            "TABLE: 512 lines \"row,shift\" as PARAMETER STORE or \"rowshift-cli fit\" write "
            "them, rows 0 to 511 in order, shifts 0 to 32767, LF or CR LF line ends; anything "
            "else is refused with the line that is wrong.\n"
            "\n"
            "OUTDIR is created when missing. Each output is written completely, and its data "
            "is on disk, before it replaces a file of that name. An input is never written "
            "over: an image whose output would replace an input, or the output of an earlier "
            "image, is refused. An image that fails is named with the reason on standard error "
            "and the others are still corrected; a progress line is shown when standard error "
            "is a terminal.\n"
            "\n"
            "Each call depends only on its files, so a long series can be split over many "
            "processes or machines (GNU parallel, a cluster job array) by splitting the list "
            "of images.\n"
            "\n"
            "Exit status: 0 every image corrected, 1 the table or calibration, OUTDIR or some "
            "image failed, "
            "2 usage error."),
    };
}

// Failures on standard error in the order of the images, and a progress
// line counting the images done.
BatchReport consoleReport(Console& console) {
    // Both callbacks hold the console by reference, so the report must not be kept after the
    // console is gone; applyAndReport uses it only within applyFiles.
    return {[&console](const QString& problem) { console.error(problem); },
            [&console](std::size_t done, std::size_t count) {
                console.progress(
                    QStringLiteral("apply: %1 of %2 images done").arg(done).arg(count));
            }};
}

// How apply --calibration moves rows, from --shift and --fill; nothing when
// either is not understood (usageProblem says why).
std::optional<ShiftOptions> shiftOptions(const QString& kind, const QString& fill,
                                         QString& usageProblem) {
    ShiftOptions options;
    // kind is always a string: the caller passes "whole" when --shift is absent. An unknown name
    // such as "cubic" fails with shiftKindRefusal's wording plus a full stop.
    if (const std::optional<ShiftKind> named = shiftKindNamed(kind))
        options.kind = *named;
    else {
        usageProblem = shiftKindRefusal(QStringLiteral("--shift"), kind) + QLatin1Char('.');
        return std::nullopt;
    }
    // A null string means --fill was not given (the caller passes QString() then), so ShiftOptions
    // keeps its default fill.
    if (!fill.isNull()) {
        const std::optional<double> value = parseFill(fill);
        if (!value) {
            usageProblem = QStringLiteral("--fill is a number or \"nan\", not \"%1\".").arg(fill);
            return std::nullopt;
        }
        options.fill = *value;
    }
    return options;
}

// The option objects are built once and used both to register the options and to query them, so
// names and value names cannot drift apart.
struct ApplyOptions {
    QCommandLineOption table{
        QStringLiteral("table"),
        QStringLiteral("The shift table: the window's correction (this or --calibration)."),
        QStringLiteral("TABLE")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("The folder for the corrected images (required)."),
                              QStringLiteral("OUTDIR")};
    // The help text shows this machine's core count, read when the options are built.
    QCommandLineOption jobs{
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Correct N images at a time (default: one per processor core, here %1).")
            .arg(QThread::idealThreadCount()),
        QStringLiteral("N")};
    QCommandLineOption keepDepth{
        QStringLiteral("keep-depth"),
        QStringLiteral("Keep the 16-bit samples of 16-bit grey images (written as PNG or TIFF): "
                       "the same rows move by the same shifts and the vacated ends take the "
                       "16-bit mid-grey 32896. Images with more than 8 bits per colour channel "
                       "are then refused rather than cut to 8 bits.")};
    QCommandLineOption calibration{
        QStringLiteral("calibration"),
        QStringLiteral("The calibration (instead of --table): frames at full size and depth."),
        QStringLiteral("CAL.json")};
    QCommandLineOption shift{
        QStringLiteral("shift"),
        QStringLiteral("With --calibration: whole pixels (default, as the window) or linear "
                       "(sub-pixel, flux-conserving)."),
        QStringLiteral("whole|linear")};
    QCommandLineOption fill{
        QStringLiteral("fill"),
        QStringLiteral("With --calibration: the value of vacated pixels (default 0; nan for "
                       "float32 frames only)."),
        QStringLiteral("VALUE|nan")};
    QCommandLineOption transpose{
        QStringLiteral("transpose"),
        QStringLiteral("With --calibration: the lines run left to right, so columns move up or "
                       "down (a calibration find --transpose made says so itself).")};

    // In the order the help lists them.
    QList<QCommandLineOption> all() const {
        return {table, calibration, output, jobs, keepDepth, shift, fill, transpose};
    }
};

// Which correction the options choose, --table or --calibration, and the
// options that go with it; empty when they agree, else the usage error.
QString correctionProblem(const QCommandLineParser& parser, const ApplyOptions& options) {
    // The checks run in a fixed order, and the first that fails is the message. Example: "--table
    // t.csv --fill 5" passes the first three checks and is refused by the fourth.
    if (parser.isSet(options.table) && parser.isSet(options.calibration))
        return QStringLiteral("give --table TABLE or --calibration CAL.json, not both.");
    const bool calibrated = parser.isSet(options.calibration);
    // An unset --table reads as an empty value, which counts as missing.
    if (!calibrated && parser.value(options.table).isEmpty())
        return QStringLiteral("--table TABLE or --calibration CAL.json is required.");
    if (calibrated && parser.value(options.calibration).isEmpty())
        return QStringLiteral("--calibration needs a file name.");
    if (!calibrated && (parser.isSet(options.shift) || parser.isSet(options.fill) ||
                        parser.isSet(options.transpose)))
        return QStringLiteral("--shift, --fill and --transpose go with --calibration; --table "
                              "corrects as the window does.");
    if (calibrated && parser.isSet(options.keepDepth))
        return QStringLiteral("--keep-depth goes with --table; with --calibration every frame "
                              "keeps its sample type.");
    return {};
}

// The request the options make, or the usage error that refuses them.
std::variant<ApplyRequest, QString> readApplyRequest(const QCommandLineParser& parser,
                                                     const ApplyOptions& options) {
    // Because the combination is checked first, a --table call reaches shiftOptions with "whole"
    // and a null fill and cannot fail there.
    if (const QString problem = correctionProblem(parser, options); !problem.isEmpty())
        return problem;
    QString shiftProblem;
    // The shift options are worked out in both modes and stored in the request either way.
    const std::optional<ShiftOptions> shift = shiftOptions(
        parser.isSet(options.shift) ? parser.value(options.shift) : QStringLiteral("whole"),
        parser.isSet(options.fill) ? parser.value(options.fill) : QString(), shiftProblem);
    if (!shift)
        return shiftProblem;
    ApplyRequest request;
    request.outputFolder = parser.value(options.output);
    request.inputs = parser.positionalArguments();
    // These come after the shift checks, so a bad --shift is reported before a missing -o.
    if (request.outputFolder.isEmpty())
        return QStringLiteral("-o OUTDIR is required.");
    if (request.inputs.isEmpty())
        return QStringLiteral("no IMAGE was given.");
    // std::max keeps at least one job whatever count Qt reports.
    request.jobs = std::max(1, QThread::idealThreadCount());
    if (parser.isSet(options.jobs)) {
        // Values such as "0", "2000" or "four" are refused with the text as given.
        const auto number = wholeNumber(parser.value(options.jobs), 1, MaxJobs);
        if (!number)
            return QStringLiteral("--jobs must be a whole number from 1 to %1, not \"%2\".")
                .arg(MaxJobs)
                .arg(parser.value(options.jobs));
        request.jobs = *number;
    }
    const bool calibrated = parser.isSet(options.calibration);
    // The mode is decided by the calibration file alone; tableFile is the empty value of an unset
    // option in calibration mode.
    request.calibrationFile = calibrated ? parser.value(options.calibration) : QString();
    request.transpose = parser.isSet(options.transpose);
    request.shift = *shift;
    request.tableFile = parser.value(options.table);
    request.keepDepth = parser.isSet(options.keepDepth);
    request.names = {QStringLiteral("--fill"), QStringLiteral("--calibration"),
                     QStringLiteral("--keep-depth")};
    return request;
}

// The images corrected, their failures told as they come and counted at
// the end.
int applyAndReport(const ApplyRequest& request, Console& console) {
    // Failures and progress come through the report while applyFiles works; the returned counts
    // are only used for the summary.
    const AppliedFiles applied = applyFiles(request, consoleReport(console));
    // A refusal stops the run as a whole and is reported on its own with InputFailed.
    if (!applied.refusal.isEmpty()) {
        console.error(applied.refusal);
        return InputFailed;
    }
    // The progress line is ended before the count of failures is printed.
    console.endProgress();
    if (applied.failed == 0)
        return Success;
    // Example: three failures among ten images print "3 of 10 images failed." and return
    // InputFailed.
    console.error(QStringLiteral("%1 of %2 images failed.").arg(applied.failed).arg(applied.count));
    return InputFailed;
}

} // namespace

int runApply(const QStringList& arguments, Console& console) {
    const CommandInfo command = applyCommand();
    const ApplyOptions options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("The images to correct."),
                                 QStringLiteral("IMAGE..."));
    // When parseCommandLine yields a value, the call ends with that exit code and nothing is
    // applied.
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;
    auto read = readApplyRequest(parser, options);
    // A QString in the variant is a usage error, shown together with the command's usage through
    // usageError; otherwise it holds the request to run.
    if (const auto* problem = std::get_if<QString>(&read))
        return usageError(console, command, *problem);
    return applyAndReport(std::get<ApplyRequest>(read), console);
}

} // namespace rowshift
