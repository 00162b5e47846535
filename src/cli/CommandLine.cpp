/*
 * Holds the shared command-line plumbing: help wrapping and layout, parsing with a built-in
 * -h/--help, usage-error wording, and strict whole-number parsing for option values. A command
 * calls parseCommandLine first and runs only when it returns nothing, then reports its own
 * refusals through usageError.
 */
#include "cli/CommandLine.h"

#include "cli/Console.h"
#include "cli/ExitCode.h"

namespace rowshift {

namespace {

// The width is 79 so a wrapped help line fits an 80-column terminal without touching its last
// column.
constexpr qsizetype HelpWidth = 79;

// Each line of text broken at blanks into lines of at most HelpWidth
// characters (a longer word keeps a line of its own).
QString wrapped(const QString& text) {
    QStringList out;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QString current;
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // A word that would take the line past HelpWidth starts a new line. For example, a
            // line of 75 characters plus a blank and a 5-letter word would be 81, so the word
            // moves down. Runs of blanks collapse because empty parts are skipped.
            if (!current.isEmpty() && current.size() + 1 + word.size() > HelpWidth) {
                out << current;
                current.clear();
            }
            current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + word;
        }
        // An empty input line still adds an empty entry, so paragraph breaks in the text survive
        // the wrapping.
        out << current;
    }
    return out.join(QLatin1Char('\n'));
}

// QCommandLineParser's help starts with a usage line built from the program
// name; a command has its own.
QString helpText(const QCommandLineParser& parser, const CommandInfo& command) {
    QString text = parser.helpText();
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    // Only the text before the first line end is replaced. The original line end stays after the
    // new one, so a blank line separates the command's usage from the description.
    text.replace(0, firstLineEnd, QStringLiteral("Usage: ") + command.usage + QLatin1Char('\n'));
    if (!command.details.isEmpty())
        text += QLatin1Char('\n') + wrapped(command.details) + QLatin1Char('\n');
    return text;
}

} // namespace

std::optional<int> parseCommandLine(QCommandLineParser& parser, const CommandInfo& command,
                                    const QStringList& arguments, Console& console) {
    parser.setApplicationDescription(wrapped(command.description));
    // With ParseAsLongOptions, a single-dash word such as "-json" is read as "--json", while
    // single-letter names like -o and -h keep working.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    parser.addOption(help);
    // The first argument is taken as the program name.
    if (!parser.parse(QStringList{QStringLiteral("rowshift-cli")} + arguments))
        return usageError(console, command, parser.errorText());
    if (parser.isSet(help)) {
        if (!console.writeOutput(helpText(parser, command).toUtf8()))
            return InputFailed;
        return Success;
    }
    return std::nullopt;
}

int usageError(Console& console, const CommandInfo& command, const QString& text) {
    console.error(
        QStringLiteral("%1: %2\nTry \"rowshift-cli %1 --help\".").arg(command.name, text));
    return UsageError;
}

std::optional<int> wholeNumber(const QString& text, int min, int max) {
    // Nine digits at most keep value within 999,999,999, so the accumulation cannot overflow an
    // int. Leading zeros are accepted, so "042" gives 42.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar ch : text) {
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (ch.unicode() - '0');
    }
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<SampleRange> wholeNumberRange(const QString& text) {
    // Exactly one colon is required, so "5", "1:2:3" and ":4" are refused. "10:20" gives {10, 20},
    // while "20:10" is refused because FROM exceeds TO.
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    const auto from = wholeNumber(parts[0], 0, 999'999'999);
    const auto to = wholeNumber(parts[1], 0, 999'999'999);
    if (!from || !to || *from > *to)
        return std::nullopt;
    return SampleRange{*from, *to};
}

} // namespace rowshift
