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

namespace rowshift {

namespace {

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
    const auto folder = [](const QFileInfo& file) {
        const QString canonical = QDir(file.absolutePath()).canonicalPath();
        return canonical.isEmpty() ? QDir::cleanPath(file.absolutePath()) : canonical;
    };
    const QFileInfo first(a), second(b);
    return first.fileName() == second.fileName() && folder(first) == folder(second);
}

// The calibration of the same fit for frames `height` rows high.
QString writeFitCalibration(const QString& fileName, const PointsRead& points, int order,
                            int height, int width) {
    const auto calibration = calibrationFromPoints(points.Px, points.Py, order, height, width);
    if (!calibration)
        return QStringLiteral("\"%1\": the points give no calibration of order %2.")
            .arg(QDir::toNativeSeparators(fileName))
            .arg(order);
    return writeCalibrationFile(fileName, *calibration);
}

} // namespace

int runFit(const QStringList& arguments, Console& console) {
    const CommandInfo command = fitCommand();
    QCommandLineParser parser;
    const QCommandLineOption pointsOption(QStringLiteral("points"),
                                          QStringLiteral("The points file (required)."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption orderOption(
        QStringLiteral("order"), QStringLiteral("The polynomial order, 0 to 6 (default 4)."),
        QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption outputOption(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the shift table to TABLE (replaced only once it is complete)."),
        QStringLiteral("TABLE"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("Write the diagnostics and the table as JSON to standard output."));
    const QCommandLineOption calibrationOption(
        QStringLiteral("calibration"),
        QStringLiteral("Write the fit as a calibration file CAL.json (replaced only once it is "
                       "complete)."),
        QStringLiteral("CAL.json"));
    const QCommandLineOption heightOption(
        QStringLiteral("height"),
        QStringLiteral("The height in rows of the frames the calibration is for (default 512)."),
        QStringLiteral("H"), QString::number(RowCount));
    const QCommandLineOption widthOption(
        QStringLiteral("width"),
        QStringLiteral("Their width in pixels, recorded in the calibration (default 512)."),
        QStringLiteral("W"), QString::number(RowCount));
    parser.addOptions({pointsOption, orderOption, outputOption, jsonOption, calibrationOption,
                       heightOption, widthOption});
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;

    if (!parser.positionalArguments().isEmpty())
        return usageError(console, command,
                          QStringLiteral("unexpected argument \"%1\".")
                              .arg(parser.positionalArguments().constFirst()));
    const QString pointsFile = parser.value(pointsOption);
    if (pointsFile.isEmpty())
        return usageError(console, command, QStringLiteral("--points FILE is required."));
    const auto order = wholeNumber(parser.value(orderOption), 0, maxFitOrder(FitPointCount));
    if (!order)
        return usageError(console, command,
                          QStringLiteral("--order must be a whole number from 0 to %1, not \"%2\".")
                              .arg(maxFitOrder(FitPointCount))
                              .arg(parser.value(orderOption)));
    const QString tableFile = parser.value(outputOption);
    const bool json = parser.isSet(jsonOption);
    if (parser.isSet(outputOption) && tableFile.isEmpty())
        return usageError(console, command, QStringLiteral("-o needs a file name."));
    const QString calibrationFile = parser.value(calibrationOption);
    if (parser.isSet(calibrationOption) && calibrationFile.isEmpty())
        return usageError(console, command, QStringLiteral("--calibration needs a file name."));
    if (calibrationFile.isEmpty() && (parser.isSet(heightOption) || parser.isSet(widthOption)))
        return usageError(console, command,
                          QStringLiteral("--height and --width go with --calibration."));
    const auto height = wholeNumber(parser.value(heightOption), 1, MaxCalibrationSide);
    const auto width = wholeNumber(parser.value(widthOption), 1, MaxCalibrationSide);
    if (!height || !width)
        return usageError(console, command,
                          QStringLiteral("--%1 must be a whole number from 1 to %2, not \"%3\".")
                              .arg(height ? QStringLiteral("width") : QStringLiteral("height"))
                              .arg(MaxCalibrationSide)
                              .arg(parser.value(height ? widthOption : heightOption)));

    if (!tableFile.isEmpty() && isSameFile(tableFile, pointsFile)) {
        console.error(QStringLiteral("\"%1\" is the points file; the table is not written over it.")
                          .arg(QDir::toNativeSeparators(tableFile)));
        return InputFailed;
    }
    if (!calibrationFile.isEmpty()) {
        for (const QString& other : {pointsFile, tableFile}) {
            if (!other.isEmpty() &&
                (isSameFile(calibrationFile, other) || sameNewFile(calibrationFile, other))) {
                console.error(QStringLiteral("\"%1\" is the %2; the calibration is not written "
                                             "over it.")
                                  .arg(QDir::toNativeSeparators(calibrationFile),
                                       other == pointsFile ? QStringLiteral("points file")
                                                           : QStringLiteral("table file")));
                return InputFailed;
            }
        }
    }

    const PointsRead points = readPointsFile(pointsFile);
    if (!points.ok()) {
        console.error(points.error);
        return InputFailed;
    }

    FitRequest request;
    request.Px = points.Px;
    request.Py = points.Py;
    request.Order = std::int16_t(*order);
    const FitResult fit = calculateFit(request);
    // A singular matrix leaves the window with the previous fit's table; here
    // there is none, and a table of zeros would pass for a calibration.
    if (fit.warning || fit.singular) {
        console.error(QStringLiteral("\"%1\": %2")
                          .arg(QDir::toNativeSeparators(pointsFile), fitRefusal(fit, *order)));
        return InputFailed;
    }

    const FitReport report = makeFitReport(pointsFile, *order, fit, points.Px, points.Py);
    if (!json)
        console.message(reportText(report));

    if (!tableFile.isEmpty()) {
        if (const QString problem = saveShiftTable(tableFile, fit.RowShift); !problem.isEmpty()) {
            console.error(problem);
            return InputFailed;
        }
    }
    if (!calibrationFile.isEmpty()) {
        const QString problem =
            writeFitCalibration(calibrationFile, points, *order, *height, *width);
        if (!problem.isEmpty()) {
            console.error(problem);
            return InputFailed;
        }
    }
    const bool tableOnStandardOutput = tableFile.isEmpty() && calibrationFile.isEmpty();
    const QByteArray output = json                    ? reportJson(report, tableFile)
                              : tableOnStandardOutput ? shiftTableText(fit.RowShift)
                                                      : QByteArray();
    if (!output.isEmpty() && !console.writeOutput(output)) {
        console.error(QStringLiteral("could not write to standard output."));
        return InputFailed;
    }
    return Success;
}

} // namespace rowshift
