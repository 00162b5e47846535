/*
 * Implements the profile command: it reads one image and computes its column profile. The result
 * is written to a file given with -o, or else to standard output. Every check on the arguments
 * comes before the image is loaded, and a refusal to write over the input comes before any work is
 * done. Each failure after parsing prints one message and returns InputFailed; usage errors go
 * through usageError.
 */
#include "cli/ProfileCommand.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ExitCode.h"
#include "imageops/ColumnProfile.h"
#include "imageops/FrameCorrection.h"
#include "io/ImageFiles.h"
#include "io/SameFile.h"
#include "io/TextExports.h"

#include <QDir>

namespace rowshift {

namespace {

CommandInfo profileCommand() {
    return {
        QStringLiteral("profile"),
        QStringLiteral("rowshift-cli profile IMAGE [-o FILE]"),
        QStringLiteral(
            "Computes the column profile of IMAGE as Vertical Average does in the window after "
            "LOAD: the image placed at the top left of the white 512 x 512 canvas, and for each "
            "column 1 to 510 the sum over the rows 1 to 510 of 256 - c / 65536, c being the "
            "pixel's colour with red in the low byte, so dark pixels count high. Written as "
            "Save writes it (510 lines \"column,value\"): to FILE with -o, else to standard "
            "output."),
        QStringLiteral("Exit status: 0 done, 1 the image could not be read or FILE could not be "
                       "written, 2 usage error."),
    };
}

} // namespace

int runProfile(const QStringList& arguments, Console& console) {
    const CommandInfo command = profileCommand();
    QCommandLineParser parser;
    const QCommandLineOption outputOption(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the profile to FILE (replaced only once it is complete)."),
        QStringLiteral("FILE"));
    parser.addOption(outputOption);
    parser.addPositionalArgument(QStringLiteral("IMAGE"), QStringLiteral("The image."));
    // A value here means parsing has already settled the exit status (help shown or a parse
    // error), and it is returned as it is. Only an empty result goes on.
    if (const auto done = parseCommandLine(parser, command, arguments, console))
        return *done;

    const QStringList images = parser.positionalArguments();
    // Exactly one IMAGE is taken; none and several get different messages.
    if (images.size() != 1)
        return usageError(console, command,
                          images.isEmpty() ? QStringLiteral("no IMAGE was given.")
                                           : QStringLiteral("only one IMAGE is taken."));
    const QString image = images.constFirst();
    const QString outputFile = parser.value(outputOption);
    // An explicit empty -o "" is refused. An -o that was never given is also empty, but that case
    // means standard output.
    if (parser.isSet(outputOption) && outputFile.isEmpty())
        return usageError(console, command, QStringLiteral("-o needs a file name."));
    // Checked before loading, so the profile can never replace the image it is computed from.
    if (!outputFile.isEmpty() && isSameFile(outputFile, image)) {
        console.error(QStringLiteral("\"%1\" is the image; the profile is not written over it.")
                          .arg(QDir::toNativeSeparators(outputFile)));
        return InputFailed;
    }

    const LoadedImage loaded = loadImage(image);
    if (!loaded.ok()) {
        console.error(loaded.error);
        return InputFailed;
    }
    // The profile starts zeroed, and columnProfile fills it; a false return stops the command with
    // no output.
    ColumnProfile profile{};
    if (!columnProfile(loadedFrame(loaded.image), profile)) {
        console.error(QStringLiteral("\"%1\": the profile could not be computed.")
                          .arg(QDir::toNativeSeparators(image)));
        return InputFailed;
    }

    if (!outputFile.isEmpty()) {
        // saveProfile returns an empty string on success, and otherwise the message to print.
        if (const QString problem = saveProfile(outputFile, profile); !problem.isEmpty()) {
            console.error(problem);
            return InputFailed;
        }
        return Success;
    }
    if (!console.writeOutput(profileText(profile))) {
        console.error(QStringLiteral("could not write to standard output."));
        return InputFailed;
    }
    return Success;
}

} // namespace rowshift
