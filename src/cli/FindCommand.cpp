/*
 * Runs find on one frame of an image: it fits the line's curvature, writes the calibration and an
 * optional figure, and reports the fit. runFind sends any argument list that contains "--events"
 * to runFindEvents before parsing; otherwise it parses with FindCommandOptions. readFindArguments
 * (with readFinderOptions) then builds FindArguments, and findAndReport does the work. That work
 * runs in a fixed order: the output names are checked, the frame and the mask are read,
 * findCurvature fits, and the files are written before the report and standard output. Usage
 * errors exit with UsageError before anything is read; every later failure exits with InputFailed.
 */
#include "cli/FindCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/EventFindCommand.h"
#include "cli/ExitCode.h"
#include "cli/FindReportText.h"
#include "cli/MaskOptions.h"
#include "find/CurvatureFinder.h"
#include "find/FindPlot.h"
#include "frame/FrameSource.h"
#include "frame/MaskFile.h"
#include "frame/QtMessageCapture.h"
#include "io/AtomicFile.h"
#include "io/SameFile.h"
#include "model/CalibrationFile.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>

#include <variant>

namespace rowshift {

namespace {

// The usage line and the help text describe the options that FindCommandOptions::all() registers,
// so a change to one of them belongs in the other too.
CommandInfo findCommand() {
    return {
        QStringLiteral("find"),
        QStringLiteral("rowshift-cli find IMAGE [--frame K] [--feature auto|bright|dark] "
                       "[--columns FROM:TO] [--rows FROM:TO] [--bin N] [--order N] "
                       "[--extrapolate hold|polynomial] [--transpose] [--mask FILE] [--no-auto-mask] "
                       "[--model rows|field|auto] "
                       "[-o CAL.json] "
                       "[--plot FILE.png] [--json]"),
        QStringLiteral(
            "Finds the curvature of the feature in one frame of IMAGE (a TIFF page, an HDF5 "
            "frame (FILE.h5:/dataset, or a NeXus file named alone), a CBF file, a FITS image or "
            "cube plane (FILE.fits[N] for HDU N), or an image Qt reads; "
            "colour images are read as their grey level): the "
            "tilt and bow that make the sharpest peak (or dip) of the column sum over the whole "
            "frame, the line's position measured near that shape in bands of rows as tall as "
            "its signal needs, to a fraction of a pixel, and a Legendre polynomial fitted to the "
            "positions robustly, its order chosen by cross-validation. Writes the calibration "
            "(for apply "
            "--calibration) to CAL.json with -o, else to standard output; a report to standard "
            "error, with the FWHM of the column sum before and after correction."),
        QStringLiteral(
            "Columns are pixel columns counted from 0 at the left; rows are counted as the "
            "shift table counts them, from 0 at the bottom row. FROM:TO includes both ends.\n"
            "\n"
            "--feature auto takes the polarity whose peak stands out most above the noise of "
            "the column sum. The band height is chosen so that the line stands about 15 noise "
            "sigmas out of each band (tall bands for faint frames); --bin N forces N rows per "
            "band. A sparse frame (at least half its pixels unlit, and too few counts for even "
            "the tallest band) is fitted pixel by pixel instead: every lit pixel near the line "
            "at once, weighted by its counts (orders 0 to 4). Bands where the line does not show "
            "are left out and named in the "
            "report. Positions more than 3.5 robust sigmas off the fit are rejected, round by "
            "round. Beyond the rows measured the shift is held at its end values (--extrapolate "
            "polynomial evaluates the polynomial there instead). A fit whose shifts are not "
            "finite or span more than the frame is wide is refused, and so is a result the "
            "measurements themselves doubt: a feature narrower than a line can be (FWHM under "
            "1.2 px: one pixel or one column, a defect), no FWHM that can be measured after the "
            "correction, or under 90 % of the line's counts kept in the frame. When the shifts "
            "span less than a pixel, the report says that only --shift linear can sharpen the "
            "line.\n"
            "\n"
            "Bad pixels count for nothing: --mask FILE gives the detector's own (one frame of "
            "the frame's size, non-zero = bad, any frame format; a NeXus file's own pixel_mask "
            "beside the frames counts too), and the frame's own defects "
            "are found too: negative codes of a counting detector (-1, -2), values at the top of "
            "their type (saturated, or wrapped around below 0), hot and dead columns one pixel "
            "wide, and single pixels far above all their neighbours. --no-auto-mask keeps only "
            "the given mask. The report counts the masked pixels by reason.\n"
            "\n"
            "Lines that bend differently across the frame (the lines of a long-slit arc, the "
            "analysers of an emission spectrometer): every line that stands out of the coarsely "
            "straightened column sum is traced on its own, and a shift s(x, y) that depends on "
            "the column as well (a Legendre surface, its orders chosen by leaving each line out "
            "in turn) is fitted to all their traces. With --model auto (the default) it is used "
            "only where it places the worst-placed line at least 0.25 px (RMS) better than the "
            "strongest line's own curve, and beyond that line's noise; --model field uses it "
            "wherever three lines or more can be traced, --model rows never. The report lists "
            "every line: its column, how far each model places it off its trace, and its FWHM "
            "uncorrected, after the single curve and after the field.\n"
            "\n"
            "--transpose: the line runs left to right; the frame is measured transposed, and the "
            "calibration records it, so that apply and spectrum move columns up and down with "
            "it.\n"
            "\n"
            "--json: the report goes to standard output as one JSON document (shifts, index "
            "= row; trace; order; recommendedOrder; rms; fwhm {before, whole, linear}; the "
            "calibration), and nothing goes to standard error unless something fails.\n"
            "\n"
            "--events: IMAGE is a list of photon events, and the curvature is fitted to the "
            "photons themselves (\"rowshift-cli find --events --help\" tells how).\n"
            "\n"
            "Exit status: 0 done, 1 the image could not be read, the frame, columns or rows "
            "lie outside it, no feature was found, the fit ran away or its result is doubtful, "
            "the mask could not be used, or an output could not be "
            "written (no "
            "calibration is written then), 2 usage error."),
    };
}

// The command line as read. An empty calibrationFile sends the calibration to standard output
// unless --json is given; an empty plotFile draws no figure.
struct FindArguments {
    QString image;
    int frame = 0;
    FindOptions options;
    QString maskFile; // the detector's bad pixels; empty: none
    QString calibrationFile;
    QString plotFile;
    bool json = false;
};

// Matches the exact, case-sensitive words; any other text, "Bright" included, gives nullopt, which
// readFinderOptions turns into a usage error.
std::optional<FeaturePolarity> polarityNamed(const QString& name) {
    if (name == QLatin1String("auto"))
        return FeaturePolarity::Auto;
    if (name == QLatin1String("bright"))
        return FeaturePolarity::Bright;
    if (name == QLatin1String("dark"))
        return FeaturePolarity::Dark;
    return std::nullopt;
}

// The figure as PNG bytes; empty if the encoder failed.
QByteArray pngBytes(const QImage& image) {
    // The image is encoded in memory, so the file on disk is only touched by writeFileAtomically
    // once the whole PNG exists.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    return writer.write(image) ? bytes : QByteArray();
}

QString native(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

// The outputs must not replace the image or each other.
QString outputProblem(const FindArguments& a) {
    // Runs before the image is read, so a clash is refused without any fitting. Output names that
    // were not given are skipped, and the image itself must never be among the outputs.
    for (const QString* output : {&a.calibrationFile, &a.plotFile}) {
        if (output->isEmpty())
            continue;
        if (isSameFile(*output, a.image))
            return QStringLiteral("\"%1\" is the image; it is not written over.")
                .arg(native(*output));
        // unreplaceableTarget returns a message when the target cannot be replaced; an empty
        // result lets the check go on to the next output.
        if (const QString problem = unreplaceableTarget(*output); !problem.isEmpty())
            return problem;
    }
    // This check is needed only when both outputs are named, since an empty name means that output
    // is not written.
    if (!a.calibrationFile.isEmpty() && !a.plotFile.isEmpty() &&
        isSameFile(a.plotFile, a.calibrationFile))
        return QStringLiteral("-o and --plot name the same file \"%1\".").arg(native(a.plotFile));
    return {};
}

// Writes the calibration and the figure; a message on the first failure.
QString writeOutputs(const FindArguments& a, const Frame& frame, const FindResult& result) {
    // The calibration is written before the figure, so if drawing or saving the figure fails, its
    // message comes after the calibration file has already been written.
    if (!a.calibrationFile.isEmpty())
        if (QString problem = writeCalibrationFile(a.calibrationFile, result.calibration);
            !problem.isEmpty())
            return problem;
    if (!a.plotFile.isEmpty()) {
        QByteArray png;
        {
            // Font lookups may complain on a machine without fonts; the
            // figure is drawn all the same.
            QtMessageCapture quiet;
            png = pngBytes(findPlot(
                frame, result,
                QStringLiteral("%1, frame %2").arg(QFileInfo(a.image).fileName()).arg(a.frame)));
        }
        if (png.isEmpty())
            return QStringLiteral("Could not save \"%1\": the PNG encoder failed.")
                .arg(native(a.plotFile));
        if (QString problem = writeFileAtomically(a.plotFile, png); !problem.isEmpty())
            return problem;
    }
    return {};
}

// The finder's reason, and the options that may help where some do.
QString refusalText(const FindResult& result) {
    // The NoLine, RunAway, Doubtful and TooFewLines refusals append a hint about the options that
    // may help, e.g. a line that was not found is told that left-to-right lines need --transpose.
    // Any other refusal gives the finder's message alone.
    switch (result.refusal) {
    case FindRefusal::NoLine:
        return result.error + QStringLiteral(" Lines that run left to right need --transpose.");
    case FindRefusal::RunAway:
        return result.error + QStringLiteral(" A lower --order, --rows where the line shows, or "
                                             "--extrapolate hold may help.");
    case FindRefusal::Doubtful:
        return result.error + QStringLiteral(" Name the columns and rows where the line shows "
                                             "(--columns FROM:TO, --rows FROM:TO).");
    case FindRefusal::TooFewLines:
        return result.error + QStringLiteral(" --model rows makes one curve for every column.");
    default:
        break;
    }
    return result.error;
}

// The finder's JSON report is extended with the inputs and outputs; an empty file name becomes
// JSON null. The calibration is parsed back from its own serialization, so the embedded object has
// the same content as calibrationJson gives.
QByteArray jsonDocument(const FindArguments& a, const FindResult& result) {
    QJsonObject root = findReportJson(result.report);
    root.insert(QStringLiteral("image"), a.image);
    root.insert(QStringLiteral("frame"), a.frame);
    root.insert(QStringLiteral("calibrationFile"),
                a.calibrationFile.isEmpty() ? QJsonValue() : QJsonValue(a.calibrationFile));
    root.insert(QStringLiteral("plotFile"),
                a.plotFile.isEmpty() ? QJsonValue() : QJsonValue(a.plotFile));
    root.insert(QStringLiteral("calibration"),
                QJsonDocument::fromJson(calibrationJson(result.calibration)).object());
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Options that carry a default value (frame "0", feature "auto", extrapolate "hold", model "auto")
// always give a value, so their readers never see an empty string when the option is left out.
struct FindCommandOptions {
    QCommandLineOption frame{
        QStringLiteral("frame"),
        QStringLiteral("The frame (TIFF page, HDF5 frame, FITS cube plane) K, from 0 (default 0)."),
        QStringLiteral("K"), QStringLiteral("0")};
    QCommandLineOption feature{
        QStringLiteral("feature"),
        QStringLiteral("auto, bright (a peak) or dark (a dip); default auto."),
        QStringLiteral("KIND"), QStringLiteral("auto")};
    QCommandLineOption columns{QStringLiteral("columns"),
                               QStringLiteral("Search the feature in these columns only."),
                               QStringLiteral("FROM:TO")};
    QCommandLineOption rows{QStringLiteral("rows"),
                            QStringLiteral("Measure and fit these rows only."),
                            QStringLiteral("FROM:TO")};
    QCommandLineOption bin{
        QStringLiteral("bin"),
        QStringLiteral("Sum N rows into each band before measuring, 1 to %1 (default: chosen "
                       "from the signal).")
            .arg(MaxFindBin),
        QStringLiteral("N")};
    QCommandLineOption order{
        QStringLiteral("order"),
        QStringLiteral("The polynomial order, 0 to %1 (default: the one cross-validation "
                       "recommends).")
            .arg(MaxFindOrder),
        QStringLiteral("N")};
    QCommandLineOption extrapolate{
        QStringLiteral("extrapolate"),
        QStringLiteral("Beyond the rows measured: hold the end shifts (default) or the "
                       "polynomial."),
        QStringLiteral("hold|polynomial"), QStringLiteral("hold")};
    QCommandLineOption transpose{
        QStringLiteral("transpose"),
        QStringLiteral("The line runs left to right: measure the transposed frame.")};
    MaskOptions masks;
    QCommandLineOption model{
        QStringLiteral("model"),
        QStringLiteral("rows (one curve for every column), field (a shift that depends on the "
                       "column too, fitted to every line) or auto (default: the field where the "
                       "lines need it)."),
        QStringLiteral("rows|field|auto"), QStringLiteral("auto")};
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the calibration to CAL.json (replaced only once it is complete)."),
        QStringLiteral("CAL.json")};
    QCommandLineOption plot{
        QStringLiteral("plot"),
        QStringLiteral("Draw the frame, the trace, the fit, its residuals and the column sums "
                       "into FILE.png."),
        QStringLiteral("FILE.png")};
    QCommandLineOption json{QStringLiteral("json"),
                            QStringLiteral("Write the report as JSON to standard output.")};

    // In the order the help lists them.
    QList<QCommandLineOption> all() const {
        // Only the options listed here reach the parser, and their order is the order of the help.
        return {frame,      feature,          columns, rows,   bin,  order, extrapolate, transpose,
                masks.mask, masks.noAutoMask, model,   output, plot, json};
    }
};

// The finder's own options from the command line; empty when they are
// understood, else the usage error.
QString readFinderOptions(const QCommandLineParser& parser, const FindCommandOptions& options,
                          FindOptions& finder) {
    // Reads the options in a fixed order: feature, columns and rows, bin, extrapolate, transpose,
    // model, order. The first refused value is the error returned, and the fields read before it
    // have already been set.
    const auto feature = polarityNamed(parser.value(options.feature));
    if (!feature)
        return QStringLiteral("--feature must be auto, bright or dark, not \"%1\".")
            .arg(parser.value(options.feature));
    finder.feature = *feature;
    // --columns and --rows share one reader. wholeNumberRange gives an empty optional for text it
    // refuses, and that empty value is what the check below tests.
    for (const auto& [option, range] :
         {std::pair{&options.columns, &finder.columns}, std::pair{&options.rows, &finder.rows}}) {
        if (!parser.isSet(*option))
            continue;
        *range = wholeNumberRange(parser.value(*option));
        if (!*range)
            return QStringLiteral("--%1 must be FROM:TO, two whole numbers from 0 with FROM <= "
                                  "TO, not \"%2\".")
                .arg(option->names().constFirst(), parser.value(*option));
    }
    // Without --bin, finder.bin keeps the FindOptions default, which the help describes as chosen
    // from the signal.
    if (parser.isSet(options.bin)) {
        finder.bin = wholeNumber(parser.value(options.bin), 1, MaxFindBin);
        if (!finder.bin)
            return QStringLiteral("--bin must be a whole number from 1 to %1, not \"%2\".")
                .arg(MaxFindBin)
                .arg(parser.value(options.bin));
    }
    // The default "hold" means that leaving the option out selects Extrapolation::Hold; only a
    // given value outside hold and polynomial is refused.
    if (const QString extrapolate = parser.value(options.extrapolate);
        extrapolate == QLatin1String("hold"))
        finder.extrapolation = Extrapolation::Hold;
    else if (extrapolate == QLatin1String("polynomial"))
        finder.extrapolation = Extrapolation::Polynomial;
    else
        return QStringLiteral("--extrapolate must be hold or polynomial, not \"%1\".")
            .arg(extrapolate);
    finder.transpose = parser.isSet(options.transpose);
    if (const QString model = parser.value(options.model); model == QLatin1String("rows"))
        finder.model = FindModel::Rows;
    else if (model == QLatin1String("field"))
        finder.model = FindModel::Field;
    else if (model == QLatin1String("auto"))
        finder.model = FindModel::Auto;
    else
        return QStringLiteral("--model must be rows, field or auto, not \"%1\".").arg(model);
    // Order 0 is accepted, so a constant shift can be asked for. Without --order the FindOptions
    // default is kept, which the help describes as the order cross-validation recommends.
    if (parser.isSet(options.order)) {
        finder.order = wholeNumber(parser.value(options.order), 0, MaxFindOrder);
        if (!finder.order)
            return QStringLiteral("--order must be a whole number from 0 to %1, not \"%2\".")
                .arg(MaxFindOrder)
                .arg(parser.value(options.order));
    }
    return {};
}

// The arguments as the command line gives them, or the usage error that
// refuses them.
std::variant<FindArguments, QString> readFindArguments(const QCommandLineParser& parser,
                                                       const FindCommandOptions& options) {
    // The checks run in order: exactly one IMAGE, then the frame index, the finder options, the
    // mask choice, and empty output names.
    FindArguments a;
    const QStringList images = parser.positionalArguments();
    // Zero or several positional arguments are refused with different messages.
    if (images.size() != 1)
        return images.isEmpty() ? QStringLiteral("no IMAGE was given.")
                                : QStringLiteral("only one IMAGE is taken.");
    a.image = images.constFirst();
    // The upper bound 999'999'999 keeps the frame index within int. Whether that frame exists is
    // checked only once the image is opened.
    const auto frame = wholeNumber(parser.value(options.frame), 0, 999'999'999);
    if (!frame)
        return QStringLiteral("--frame must be a whole number from 0, not \"%1\".")
            .arg(parser.value(options.frame));
    a.frame = *frame;
    if (const QString problem = readFinderOptions(parser, options, a.options); !problem.isEmpty())
        return problem;
    // The mask choice gives both the mask file and whether the frame's own defects are masked; the
    // second goes straight into the finder's options.
    MaskChoice mask;
    if (QString problem = readMaskChoice(parser, options.masks, mask); !problem.isEmpty())
        return problem;
    a.maskFile = mask.file;
    a.options.maskDefects = mask.defects;
    a.calibrationFile = parser.value(options.output);
    a.plotFile = parser.value(options.plot);
    a.json = parser.isSet(options.json);
    // An -o or --plot that is given with an empty value is refused, since an empty name here means
    // that output is not written.
    if (parser.isSet(options.output) && a.calibrationFile.isEmpty())
        return QStringLiteral("-o needs a file name.");
    if (parser.isSet(options.plot) && a.plotFile.isEmpty())
        return QStringLiteral("--plot needs a file name.");
    return a;
}

// The frame the arguments name, or why it cannot be had.
std::variant<Frame, QString> readFrameOf(const FindArguments& a) {
    // Colour images are read as grey. For example, an image with 3 frames and --frame 3 is refused
    // with "holds 3 frame(s), so there is no frame 3".
    const OpenedFrameSource opened = openFrameSource(a.image, ColourImages::Grey);
    if (!opened.ok())
        return opened.error;
    if (a.frame >= opened.source->frameCount())
        return QStringLiteral("\"%1\" holds %2 frame(s), so there is no frame %3 (frames count "
                              "from 0).")
            .arg(native(a.image))
            .arg(opened.source->frameCount())
            .arg(a.frame);
    FrameRead read = opened.source->read(a.frame);
    if (!read.ok())
        return read.error;
    return std::move(read.frame);
}

// The curvature found in the frame, its files written and its report told.
int findAndReport(const FindArguments& a, Console& console) {
    // The output names are checked before the frame is read, so a clash costs no reading or
    // fitting.
    if (const QString problem = outputProblem(a); !problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    const std::variant<Frame, QString> read = readFrameOf(a);
    if (const auto* problem = std::get_if<QString>(&read)) {
        console.error(*problem);
        return InputFailed;
    }
    const Frame& frame = std::get<Frame>(read);
    FindOptions options = a.options;
    // The image's name is passed as well, because the help counts a NeXus file's own pixel_mask
    // beside the frames; when no mask file is given, a size problem is therefore reported against
    // the image.
    GivenMask given = givenMaskFor(a.maskFile, a.image);
    if (!given.ok()) {
        console.error(given.error);
        return InputFailed;
    }
    if (given.mask) {
        // The mask must match the frame's size before it is handed to the finder.
        if (QString problem = maskSizeProblem(*given.mask, frame.width(), frame.height());
            !problem.isEmpty()) {
            console.error(QStringLiteral("\"%1\": %2")
                              .arg(native(a.maskFile.isEmpty() ? a.image : a.maskFile), problem));
            return InputFailed;
        }
        // The mask is moved into the local copy of the options, leaving a.options untouched.
        options.mask = std::move(given.mask);
    }

    // A refusal is reported with the image and frame named, plus the hint from refusalText, e.g.
    // "\"scan.tif\", frame 0: ... Lines that run left to right need --transpose."
    FindResult result = findCurvature(frame, options);
    if (!result.ok()) {
        console.error(QStringLiteral("\"%1\", frame %2: %3")
                          .arg(native(a.image))
                          .arg(a.frame)
                          .arg(refusalText(result)));
        return InputFailed;
    }
    // The image is recorded in the calibration before the outputs are written, so both the file
    // and the JSON name it.
    result.calibration.origin.image = a.image;

    if (const QString problem = writeOutputs(a, frame, result); !problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    // With --json the text report is not printed, so standard error stays quiet unless something
    // fails.
    if (!a.json)
        console.message(findReportText(result.report));
    // With --json, standard output receives the JSON document. Without --json and without -o it
    // receives the calibration. With -o and no --json it receives nothing, and the write below is
    // skipped.
    const QByteArray output = a.json                        ? jsonDocument(a, result)
                              : a.calibrationFile.isEmpty() ? calibrationJson(result.calibration)
                                                            : QByteArray();
    if (!output.isEmpty() && !console.writeOutput(output)) {
        console.error(QStringLiteral("could not write to standard output."));
        return InputFailed;
    }
    return Success;
}

} // namespace

// Entry point for find. The check for --events looks at the raw arguments before any parsing, so
// this command's parser never sees the event command's options.
int runFind(const QStringList& arguments, Console& console) {
    // Photon events are fitted by a command of their own, with its own options.
    if (arguments.contains(QStringLiteral("--events")))
        return runFindEvents(arguments, console);
    const CommandInfo command = findCommand();
    const FindCommandOptions options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    parser.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("The image."));
    // A value from parseCommandLine ends the run with that exit code before any argument is read.
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;
    auto read = readFindArguments(parser, options);
    if (const auto* problem = std::get_if<QString>(&read))
        return usageError(console, command, *problem);
    return findAndReport(std::get<FindArguments>(read), console);
}

} // namespace rowshift
