#pragma once

#include "pipeline/SpectrumOutputs.h"
#include "stats/SampleRange.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

#include <functional>
#include <optional>

namespace rowshift {

class Console;
struct Spectrum;

// What spectrum reads alike for frames and for photon events: the options
// of the alignment and of the energy axis, their checks and their help.

// Why the outputs cannot be written, in the command line's words.
QString outputClashText(const OutputClash& clash);

// Writes to standard output the CSV when neither -o nor --json asks for
// something else, or with --json the document `json` makes. Empty, or the
// failure.
QString printSpectrum(const Spectrum& spectrum, const SpectrumOutputFiles& outputs,
                      const std::function<QByteArray()>& json, Console& console);

// A finite number as typed for an option (C locale); nothing for anything
// else.
std::optional<double> realNumber(const QString& text);

// --oversample K, --columns FROM:TO: the bins.
struct BinOptions {
    explicit BinOptions(const QString& columnsHelp);
    QCommandLineOption oversample;
    QCommandLineOption columns;
};

// The bins the command line asks for (columns left alone when not given);
// the usage error's text when they are wrong (empty otherwise).
QString readBins(const QCommandLineParser& parser, const BinOptions& options, int& oversample,
                 std::optional<SampleRange>& columns);

// --align, --reference K, --max-drift N. `item` names what is aligned
// ("frame", "list") in the help and the messages.
struct AlignOptions {
    AlignOptions(const QString& item, const QString& maxDriftDefault);
    QCommandLineOption align;
    QCommandLineOption reference;
    QCommandLineOption maxDrift;
    QCommandLineOption alignColumns;
};

struct AlignChoice {
    bool align = false;
    int reference = 0;
    std::optional<int> maxDrift; // columns; absent when not given
    std::optional<SampleRange> alignColumns;
};

// The choice the command line makes; the usage error's text when it is
// wrong (empty otherwise).
QString readAlign(const QCommandLineParser& parser, const AlignOptions& options,
                  const QString& item, AlignChoice& choice);

// --dispersion D, --zero auto|COLUMN.
struct EnergyAxisOptions {
    EnergyAxisOptions();
    QCommandLineOption dispersion;
    QCommandLineOption zero;
};

// The dispersion and the zero the command line gives (nothing for --zero
// auto); the usage error's text when they are wrong (empty otherwise).
QString readEnergyAxis(const QCommandLineParser& parser, const EnergyAxisOptions& options,
                       std::optional<double>& dispersion, std::optional<double>& zero);

// The help paragraph on the energy axis.
QString energyAxisHelp();

} // namespace rowshift
