/*
 * Runs the fit subcommand: ten control points are fitted with a polynomial and turned into a shift
 * table, a calibration file or a JSON report. runFit parses the command line, readFitArguments
 * turns the values into FitArguments or a usage error, and fitPoints does the rest. fitPoints
 * refuses outputs that would overwrite the points file or each other before reading anything,
 * reads and fits the points, and refuses singular or warned fits before any file is written.
 * Diagnostics go to standard error unless --json is given; standard output carries the JSON, the
 * bare table when no other output is named, or nothing. Every failure after parsing returns
 * InputFailed.
 */
#include "cli/FitCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "cli/FitReport.h"
#include "fit/CurveFit.h"
#include "fit/FitDiagnostics.h"
#include "io/PointsFile.h"
#include "io/SameFile.h"
#include "io/TextExports.h"
#include "model/CalibrationFile.h"

#include <QDir>
#include <QFileInfo>

#include <variant>

namespace rowshift {

namespace {

// The name, synopsis and help that parseCommandLine and usageError print; the rules and exit
// statuses it states describe the code below, so a change to either must reach the other.
CommandInfo fitCommand() {
    return {
        QStringLiteral("fit"),
        QStringLiteral("rowshift-cli fit --points FILE [--order N] [-o TABLE] [--json] "
                       "[--calibration CAL.json [--height H] [--width W]]"),
        QStringLiteral(
            "Fits the row shifts to ten control points exactly as CALCULATE(LSM) does in the "
            "window, and writes the shift table as PARAMETER STORE does (512 lines \"row,shift\"): "
            "to TABLE with -o, else to standard output. Diagnostics go to standard error: the "
            "coefficients with their standard errors, each point's residual, the RMS residual "
            "in pixels, every order from 0 to 6 side by side with its AICc, the order AICc "
            "recommends, and warnings when the curve leaves the image or is extrapolated far "
            "beyond the points near the top or bottom rows."),
        QStringLiteral(
            "Points file: ten lines \"x,y\" in the order A, B, 1, ..., 8, in the window's "
            "coordinates (x = pixel column, y = 511 - pixel row). Blank lines and lines starting "
            "with # are skipped.\n"
            "\n"
            "--json: the diagnostics and the table (as \"shifts\") go to standard output as one "
            "JSON document; the table file is written only with -o.\n"
            "\n"
            "--calibration: the fit as a calibration file (JSON, described in "
            "docs/calibration.md) for frames H rows high (default 512, the window's canvas): the "
            "reference line, the polynomial of the deviation against y = H - 1 - pixel row, and "
            "its zero, so that its shift of row y rounded with halves up is the table's for "
            "H = 512. For apply --calibration. The table goes to standard output only when "
            "neither -o, --json nor --calibration names an output.\n"
            "\n"
            "AICc = n ln(RSS/n) + 2k + 2k(k+1)/(n-k-1), with n = 8 points and k = order + 1 "
            "coefficients; lower is better. An RMS residual below 0.001 px counts as 0.001 px, so "
            "points lying exactly on a polynomial recommend the lowest order that fits them. "
            "Order 6 has no AICc (n - k - 1 = 0) and is never recommended.\n"
            "\n"
            "Extrapolation warning: at a row below the lowest or above the highest point, the "
            "fitted deviation lies outside its range between the points by more than 10 px or a "
            "half that range, whichever is larger.\n"
            "\n"
            "Ill-conditioning warning: from order 5 on, when moving one coordinate of one of "
            "the ten points by 0.01 px changes a row's shift by more than 1 px; it names the "
            "highest lower order that is not so sensitive.\n"
            "\n"
            "Exit status: 0 done (warnings included), 1 the points file could not be read, the "
            "points allow no fit, or the table or calibration could not be written, 2 usage "
            "error."),
    };
}

// Whether two outputs that need not exist yet name the same file: the same
// name in the same folder, once the folder's links are resolved.
bool sameNewFile(const QString& a, const QString& b) {
    // When the folder does not exist, canonicalPath is empty, so the cleaned absolute path is
    // compared instead and such folders match by spelling alone.
    const auto folder = [](const QFileInfo& file) {
        const QString canonical = QDir(file.absolutePath()).canonicalPath();
        return canonical.isEmpty() ? QDir::cleanPath(file.absolutePath()) : canonical;
    };
    const QFileInfo first(a), second(b);
    // For example "out/cal.json" and "out/../out/cal.json" match; the file names are compared
    // exactly, case included.
    return first.fileName() == second.fileName() && folder(first) == folder(second);
}

// The calibration of the same fit for frames `height` rows high.
QString writeFitCalibration(const QString& fileName, const PointsRead& points, int order,
                            int height, int width) {
    // The calibration comes from the points themselves, with the chosen height and width, not from
    // the 512-line table of the fit.
    const auto calibration = calibrationFromPoints(points.Px, points.Py, order, height, width);
    // An empty result gives a message naming the file and the order; nothing is written.
    if (!calibration)
        return QStringLiteral("\"%1\": the points give no calibration of order %2.")
            .arg(QDir::toNativeSeparators(fileName))
            .arg(order);
    // writeCalibrationFile's message is passed through as is; writeFitFiles takes an empty string
    // as success.
    return writeCalibrationFile(fileName, *calibration);
}

// What the command line asks for.
struct FitArguments {
    QString pointsFile;
    // Always overwritten by readFitArguments, as are height and width.
    int order = 0;
    QString tableFile;       // -o; empty: none
    QString calibrationFile; // --calibration; empty: none
    // Height and width come from their options, whose defaults are RowCount, so they are set
    // whether or not --calibration is given.
    int height = RowCount;
    int width = RowCount;
    bool json = false;
};

// order, height and width carry default values, so parser.value returns a value even when they are
// not typed; only isSet tells whether the user gave them.
struct FitOptions {
    QCommandLineOption points{QStringLiteral("points"),
                              QStringLiteral("The points file (required)."),
                              QStringLiteral("FILE")};
    QCommandLineOption order{QStringLiteral("order"),
                             QStringLiteral("The polynomial order, 0 to 6 (default 4)."),
                             QStringLiteral("N"), QStringLiteral("4")};
    QCommandLineOption output{
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the shift table to TABLE (replaced only once it is complete)."),
        QStringLiteral("TABLE")};
    QCommandLineOption json{
        QStringLiteral("json"),
        QStringLiteral("Write the diagnostics and the table as JSON to standard output.")};
    QCommandLineOption calibration{
        QStringLiteral("calibration"),
        QStringLiteral("Write the fit as a calibration file CAL.json (replaced only once it is "
                       "complete)."),
        QStringLiteral("CAL.json")};
    QCommandLineOption height{
        QStringLiteral("height"),
        QStringLiteral("The height in rows of the frames the calibration is for (default 512)."),
        QStringLiteral("H"), QString::number(RowCount)};
    QCommandLineOption width{
        QStringLiteral("width"),
        QStringLiteral("Their width in pixels, recorded in the calibration (default 512)."),
        QStringLiteral("W"), QString::number(RowCount)};

    QList<QCommandLineOption> all() const {
        return {points, order, output, json, calibration, height, width};
    }
};

// The arguments as the options give them, or the usage error that refuses
// them.
std::variant<FitArguments, QString> readFitArguments(const QCommandLineParser& parser,
                                                     const FitOptions& options) {
    // Positional arguments are refused; only the first is quoted in the message.
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument \"%1\".")
            .arg(parser.positionalArguments().constFirst());
    FitArguments a;
    a.pointsFile = parser.value(options.points);
    if (a.pointsFile.isEmpty())
        return QStringLiteral("--points FILE is required.");
    // The order must lie from 0 to maxFitOrder(FitPointCount); whatever wholeNumber refuses is
    // quoted back exactly as typed.
    const auto order = wholeNumber(parser.value(options.order), 0, maxFitOrder(FitPointCount));
    if (!order)
        return QStringLiteral("--order must be a whole number from 0 to %1, not \"%2\".")
            .arg(maxFitOrder(FitPointCount))
            .arg(parser.value(options.order));
    a.order = *order;
    a.tableFile = parser.value(options.output);
    a.json = parser.isSet(options.json);
    // Leaving -o out gives an empty tableFile, meaning no table file; giving -o with an empty
    // value is a usage error.
    if (parser.isSet(options.output) && a.tableFile.isEmpty())
        return QStringLiteral("-o needs a file name.");
    a.calibrationFile = parser.value(options.calibration);
    if (parser.isSet(options.calibration) && a.calibrationFile.isEmpty())
        return QStringLiteral("--calibration needs a file name.");
    // --height and --width only shape the calibration, so either one without --calibration is a
    // usage error, even with a valid value.
    if (a.calibrationFile.isEmpty() &&
        (parser.isSet(options.height) || parser.isSet(options.width)))
        return QStringLiteral("--height and --width go with --calibration.");
    // Both are parsed even without --calibration, from their defaults, so the checks below never
    // depend on --calibration.
    const auto height = wholeNumber(parser.value(options.height), 1, MaxCalibrationSide);
    const auto width = wholeNumber(parser.value(options.width), 1, MaxCalibrationSide);
    // If both are bad, height is null, so the message names height and quotes its value; width is
    // reported only when height is valid.
    if (!height || !width)
        return QStringLiteral("--%1 must be a whole number from 1 to %2, not \"%3\".")
            .arg(height ? QStringLiteral("width") : QStringLiteral("height"))
            .arg(MaxCalibrationSide)
            .arg(parser.value(height ? options.width : options.height));
    a.height = *height;
    a.width = *width;
    return a;
}

// Why an output would be written over the points file or another output;
// empty when none is.
QString outputClash(const FitArguments& a) {
    // The table is checked against the points file only; the calibration, below, is checked
    // against both the points and table files.
    if (!a.tableFile.isEmpty() && isSameFile(a.tableFile, a.pointsFile))
        return QStringLiteral("\"%1\" is the points file; the table is not written over it.")
            .arg(QDir::toNativeSeparators(a.tableFile));
    if (a.calibrationFile.isEmpty())
        return {};
    // Each comparison uses isSameFile and also sameNewFile, since neither output need exist yet;
    // an empty tableFile is skipped, so with only --calibration just the points file is compared.
    for (const QString& other : {a.pointsFile, a.tableFile}) {
        if (!other.isEmpty() &&
            (isSameFile(a.calibrationFile, other) || sameNewFile(a.calibrationFile, other)))
            return QStringLiteral("\"%1\" is the %2; the calibration is not written over it.")
                .arg(QDir::toNativeSeparators(a.calibrationFile),
                     other == a.pointsFile ? QStringLiteral("points file")
                                           : QStringLiteral("table file"));
    }
    return {};
}

// The table and the calibration written where the arguments say; the first
// problem, or empty.
QString writeFitFiles(const FitArguments& a, const PointsRead& points, const FitResult& fit) {
    // The table is written first; if it fails, the calibration is not tried, and if the
    // calibration fails, the table already written stays.
    if (!a.tableFile.isEmpty())
        if (const QString problem = saveShiftTable(a.tableFile, fit.RowShift); !problem.isEmpty())
            return problem;
    if (!a.calibrationFile.isEmpty())
        return writeFitCalibration(a.calibrationFile, points, a.order, a.height, a.width);
    return {};
}

// The fit of the points and its outputs, once the arguments are known.
int fitPoints(const FitArguments& a, Console& console) {
    // Clashes are checked before the points are read, so a refused command neither reads nor
    // writes any file.
    if (const QString clash = outputClash(a); !clash.isEmpty()) {
        console.error(clash);
        return InputFailed;
    }
    const PointsRead points = readPointsFile(a.pointsFile);
    if (!points.ok()) {
        console.error(points.error);
        return InputFailed;
    }

    FitRequest request;
    request.Px = points.Px;
    request.Py = points.Py;
    // readFitArguments keeps the order from 0 to maxFitOrder(FitPointCount), so narrowing to
    // int16_t keeps its value.
    request.Order = std::int16_t(a.order);
    const FitResult fit = calculateFit(request);
    // A singular matrix leaves the window with the previous fit's table; here
    // there is none, and a table of zeros would pass for a calibration.
    if (fit.warning || fit.singular) {
        // The message puts the points file name before the reason fitRefusal gives for this fit
        // and order.
        console.error(QStringLiteral("\"%1\": %2")
                          .arg(QDir::toNativeSeparators(a.pointsFile), fitRefusal(fit, a.order)));
        return InputFailed;
    }

    // The report is built in every case because reportJson needs it too; its text goes to standard
    // error only without --json.
    const FitReport report = makeFitReport(a.pointsFile, a.order, fit, points.Px, points.Py);
    if (!a.json)
        console.message(reportText(report));
    // Files are written after the diagnostics are printed, so a write failure still leaves them
    // shown while the command returns InputFailed.
    if (const QString problem = writeFitFiles(a, points, fit); !problem.isEmpty()) {
        console.error(problem);
        return InputFailed;
    }
    // For example "fit --points p.txt" alone prints the table on standard output; with -o or
    // --calibration and no --json, standard output stays empty.
    const bool tableOnStandardOutput = a.tableFile.isEmpty() && a.calibrationFile.isEmpty();
    const QByteArray output = a.json                  ? reportJson(report, a.tableFile)
                              : tableOnStandardOutput ? shiftTableText(fit.RowShift)
                                                      : QByteArray();
    // An empty output means nothing is due on standard output, so writeOutput is not called at
    // all.
    if (!output.isEmpty() && !console.writeOutput(output)) {
        console.error(QStringLiteral("could not write to standard output."));
        return InputFailed;
    }
    return Success;
}

} // namespace

int runFit(const QStringList& arguments, Console& console) {
    const CommandInfo command = fitCommand();
    const FitOptions options;
    QCommandLineParser parser;
    parser.addOptions(options.all());
    // When parseCommandLine returns a status, the run is finished with that status and no fit is
    // done.
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;
    auto read = readFitArguments(parser, options);
    // Problems found in the values go through usageError, which the help lists as exit status 2,
    // rather than InputFailed.
    if (const auto* problem = std::get_if<QString>(&read))
        return usageError(console, command, *problem);
    return fitPoints(std::get<FitArguments>(read), console);
}

} // namespace rowshift
