/*
 * Builds the command-line options that the spectrum runs share and turns their text into checked
 * values. An option group is built first. Once the parser has seen the arguments, the group goes
 * back to the matching read function. Each read function fills its output parameters and returns
 * either an empty string or the text of the first usage error, so a caller stops on any non-empty
 * result. Number text goes through wholeNumber, wholeNumberRange or realNumber, which give nothing
 * for text they reject.
 */
#include "cli/SpectrumOptions.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumExport.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace rowshift {

QString outputClashText(const OutputClash& clash) {
    // When csvIsPlot is set, the fixed message is used whatever clash.message holds.
    return clash.csvIsPlot ? QStringLiteral("-o and --plot name the same file.") : clash.message;
}

QString printSpectrum(const Spectrum& spectrum, const SpectrumOutputFiles& outputs,
                      const std::function<QByteArray()>& json, Console& console) {
    // The JSON comes from a callback, so the document is only built when standard output actually
    // takes it; when nothing is shown, the result is empty without writing.
    const SpectrumStdout shown = spectrumStdout(outputs);
    if (shown != SpectrumStdout::Nothing &&
        !console.writeOutput(shown == SpectrumStdout::Csv ? spectrumCsv(spectrum) : json()))
        return QStringLiteral("could not write to standard output.");
    return {};
}

std::optional<double> realNumber(const QString& text) {
    bool ok = false;
    // The C locale makes "1.5" parse the same under any user locale, and trimming accepts
    // surrounding blanks; the isfinite check turns away infinities and NaN that the parse can
    // yield.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

BinOptions::BinOptions(const QString& columnsHelp)
    : oversample(QStringLiteral("oversample"),
                 QStringLiteral("Bins per column, 1 (default) to %1.").arg(MaxOversample),
                 QStringLiteral("K"), QStringLiteral("1")),
      columns(QStringLiteral("columns"), columnsHelp, QStringLiteral("FROM:TO")) {}

QString readBins(const QCommandLineParser& parser, const BinOptions& options, int& oversample,
                 std::optional<SampleRange>& columns) {
    // The option's default "1" means an unset --oversample still passes this check and gives 1,
    // while "0" or anything above MaxOversample fails.
    const auto k = wholeNumber(parser.value(options.oversample), 1, MaxOversample);
    if (!k)
        return QStringLiteral("--oversample must be a whole number from 1 to %1, not \"%2\".")
            .arg(MaxOversample)
            .arg(parser.value(options.oversample));
    oversample = *k;
    // When --columns is absent, columns keeps whatever the caller passed in.
    if (parser.isSet(options.columns)) {
        columns = wholeNumberRange(parser.value(options.columns));
        if (!columns)
            return QStringLiteral("--columns must be FROM:TO, whole numbers with FROM <= TO, not "
                                  "\"%1\".")
                .arg(parser.value(options.columns));
    }
    return {};
}

AlignOptions::AlignOptions(const QString& item, const QString& maxDriftDefault)
    : align(QStringLiteral("align"),
            QStringLiteral("Measure and undo the drift of every %1.").arg(item)),
      reference(QStringLiteral("reference"),
                QStringLiteral("The %1 aligned to, counting from 0 (default 0); needs --align.")
                    .arg(item),
                QStringLiteral("K"), QStringLiteral("0")),
      maxDrift(QStringLiteral("max-drift"),
               QStringLiteral("Move no %1 by more than N columns (default: %2); needs --align.")
                   .arg(item, maxDriftDefault),
               QStringLiteral("N")),
      alignColumns(QStringLiteral("align-columns"),
                   QStringLiteral("Measure the drift on the columns FROM to TO only (e.g. the "
                                  "elastic line); needs --align."),
                   QStringLiteral("FROM:TO")) {}

QString readAlign(const QCommandLineParser& parser, const AlignOptions& options,
                  const QString& item, AlignChoice& choice) {
    choice.align = parser.isSet(options.align);
    // The default "0" means reference always has text to check; only an explicit --reference has
    // to come with --align.
    const auto reference =
        wholeNumber(parser.value(options.reference), 0, std::numeric_limits<int>::max());
    if (!reference)
        return QStringLiteral("--reference must be a %1 number from 0, not \"%2\".")
            .arg(item, parser.value(options.reference));
    if (parser.isSet(options.reference) && !choice.align)
        return QStringLiteral("--reference needs --align.");
    choice.reference = *reference;
    // The number is checked before the --align dependency, so "--max-drift x" without --align
    // reports the bad number first; the same order holds for --align-columns.
    if (parser.isSet(options.maxDrift)) {
        choice.maxDrift =
            wholeNumber(parser.value(options.maxDrift), 0, std::numeric_limits<int>::max());
        if (!choice.maxDrift)
            return QStringLiteral("--max-drift must be a whole number of columns from 0, not "
                                  "\"%1\".")
                .arg(parser.value(options.maxDrift));
        if (!choice.align)
            return QStringLiteral("--max-drift needs --align.");
    }
    if (parser.isSet(options.alignColumns)) {
        choice.alignColumns = wholeNumberRange(parser.value(options.alignColumns));
        if (!choice.alignColumns)
            return QStringLiteral("--align-columns must be FROM:TO, whole numbers with FROM <= "
                                  "TO, not \"%1\".")
                .arg(parser.value(options.alignColumns));
        if (!choice.align)
            return QStringLiteral("--align-columns needs --align.");
    }
    return {};
}

EnergyAxisOptions::EnergyAxisOptions()
    : dispersion(QStringLiteral("dispersion"),
                 QStringLiteral("Energy per column: adds the energy of each bin."),
                 QStringLiteral("D")),
      zero(QStringLiteral("zero"),
           QStringLiteral("The column of energy 0, or auto (the main peak; default)."),
           QStringLiteral("auto|COLUMN"), QStringLiteral("auto")) {}

QString readEnergyAxis(const QCommandLineParser& parser, const EnergyAxisOptions& options,
                       std::optional<double>& dispersion, std::optional<double>& zero) {
    if (parser.isSet(options.dispersion)) {
        dispersion = realNumber(parser.value(options.dispersion));
        // A zero dispersion would give every bin the energy (column - zero) × 0 = 0, so it is
        // refused.
        if (!dispersion || *dispersion == 0)
            return QStringLiteral("--dispersion must be a number other than 0 (energy per "
                                  "column), not \"%1\".")
                .arg(parser.value(options.dispersion));
    }
    // Unset, --zero reads as its default "auto" and zero stays empty; any other text must be a
    // finite number.
    if (const QString text = parser.value(options.zero); text != QLatin1String("auto")) {
        zero = realNumber(text);
        if (!zero)
            return QStringLiteral("--zero must be auto or a column, not \"%1\".").arg(text);
    }
    // The test reads the dispersion output parameter, so that parameter must come in empty when
    // --dispersion is not given. An explicit "--zero auto" also needs --dispersion.
    if (parser.isSet(options.zero) && !dispersion)
        return QStringLiteral("--zero needs --dispersion.");
    return {};
}

// With D = 0.02 and zero at column 500, column 510 has energy (510 - 500) × 0.02 = 0.2.
QString energyAxisHelp() {
    return QStringLiteral(
        "--dispersion D (energy per column, any unit and sign) adds the energy of each bin, "
        "(column - zero) D; --zero COLUMN sets the zero, --zero auto (the default) takes the "
        "centre of the main peak (the midpoint of its half-height crossings), e.g. the elastic "
        "line. The plot then shows energy.");
}

} // namespace rowshift
