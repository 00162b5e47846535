#pragma once

#include "frame/NexusProcess.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace rowshift {

struct Spectrum;

// The files a spectrum is written to, for frames and photon events alike:
// the CSV and the plot (standard output is the front end's).

struct SpectrumOutputFiles {
    QString csv;  // -o; empty: none
    QString plot; // --plot; empty: none
    bool json = false;
};

// Why the outputs cannot be written: one would replace a file that is read
// or names no replaceable file (`message` names it), or the CSV and the plot
// name the same file. Asked before anything is read, so that a run whose
// outputs are doomed does no work.
struct OutputClash {
    QString message;
    bool csvIsPlot = false;

    bool clashes() const { return csvIsPlot || !message.isEmpty(); }
};
OutputClash spectrumOutputClash(const SpectrumOutputFiles& outputs, const QStringList& readFiles);

// Writes the CSV to outputs.csv (a NeXus file, with the record `nexus`
// makes, when its name ends in .nxs, .nx5, .h5 or .hdf5) and the plot
// (titled `title`) to outputs.plot, each completely before it replaces a
// file of its name. Empty, or the first failure.
QString writeSpectrumFiles(const Spectrum& spectrum, const SpectrumOutputFiles& outputs,
                           const QString& title, const std::function<NexusProcess()>& nexus);

// The options of a run for its NeXus record: the JSON document of --json
// without its bins and frames, which the NeXus file holds as data.
QByteArray nexusOptions(const QByteArray& json);

// What goes to standard output: the CSV when neither -o nor --json asks
// for something else, or the JSON document with --json.
enum class SpectrumStdout { Nothing, Csv, Json };
SpectrumStdout spectrumStdout(const SpectrumOutputFiles& outputs);

} // namespace rowshift
