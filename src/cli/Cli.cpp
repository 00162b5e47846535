/*
 * Dispatches the whole command line to one command by its second argument, passing each command
 * only the arguments after its name. It also handles the no-command, help, version and
 * unknown-name cases itself. Exit statuses are 2 for usage problems, 0 for help and version, and 1
 * when standard output cannot be written.
 */
#include "cli/Cli.h"

#include "cli/ApplyCommand.h"
#include "cli/CentroidCommand.h"
#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "cli/FindCommand.h"
#include "cli/FitCommand.h"
#include "cli/ProfileCommand.h"
#include "cli/SpectrumCommand.h"

#include <QCoreApplication>

namespace rowshift {

namespace {

QString overview() {
    return QStringLiteral(
        "Usage: rowshift-cli COMMAND [options]\n"
        "\n"
        "Straightens curved spectral lines in detector frames of any size and sample type\n"
        "(TIFF stacks, HDF5 datasets, images) by shifting every row sideways: finds the\n"
        "curvature in a frame, writes it as a calibration, corrects frames with it and sums\n"
        "series into spectra. The window's own work (its 512 x 512 canvas, its ten control\n"
        "points and shift table) gives the window's results, byte for byte.\n"
        "\n"
        "Commands:\n"
        "  fit      fit the row shifts to ten control points and write the shift table,\n"
        "           with diagnostics (coefficients, residuals, every order compared)\n"
        "  apply    correct images with a shift table, as LOAD, CORRECT and SAVE do, or\n"
        "           with a calibration at full size and sample type\n"
        "  profile  write the column profile of an image, as Vertical Average and Save do\n"
        "  find     find the curvature in a frame and write a calibration, with a report\n"
        "           and, if asked, a figure\n"
        "  spectrum straighten, align and sum a series of frames into one spectrum\n"
        "           (--events: photon event lists, in bins below the pixel)\n"
        "  centroid find single photons in frames and write them as an event list\n"
        "\n"
        "Options:\n"
        "  -h, --help     Show this help and exit.\n"
        "  -v, --version  Show the version and exit.\n"
        "\n"
        "Run \"rowshift-cli COMMAND --help\" for the options of a command.\n"
        "Exit status: 0 success, 1 some input failed, 2 usage error.\n");
}

// Matches the argument exactly against either spelling, so abbreviations such as "--ver" fall
// through to the unknown-command error.
bool isOneOf(const QString& argument, const char* shortName, const char* longName) {
    return argument == QLatin1String(shortName) || argument == QLatin1String(longName);
}

} // namespace

int runCli(const QStringList& arguments, Console& console) {
    if (arguments.size() < 2) {
        // With no command the overview goes to standard error, trimmed because message adds its
        // own line end, and the exit status is 2 rather than 0.
        console.message(overview().trimmed());
        return UsageError;
    }
    const QString name = arguments.at(1);
    const QStringList rest = arguments.mid(2);
    // Command names are checked before the help and version flags; each command receives only the
    // arguments after its name, with arguments[0] being the program name.
    if (name == QLatin1String("fit"))
        return runFit(rest, console);
    if (name == QLatin1String("find"))
        return runFind(rest, console);
    if (name == QLatin1String("apply"))
        return runApply(rest, console);
    if (name == QLatin1String("profile"))
        return runProfile(rest, console);
    if (name == QLatin1String("spectrum"))
        return runSpectrum(rest, console);
    if (name == QLatin1String("centroid"))
        return runCentroid(rest, console);
    if (isOneOf(name, "-h", "--help") || name == QLatin1String("help"))
        return console.writeOutput(overview().toUtf8()) ? Success : InputFailed;
    if (isOneOf(name, "-v", "--version"))
        return console.writeOutput(QStringLiteral("rowshift-cli %1\n")
                                       .arg(QCoreApplication::applicationVersion())
                                       .toUtf8())
                   ? Success
                   : InputFailed;
    // Anything else, including an option given before any command, is reported as an unknown
    // command with exit status 2.
    console.error(
        QStringLiteral("unknown command \"%1\".\nTry \"rowshift-cli --help\".").arg(name));
    return UsageError;
}

} // namespace rowshift
