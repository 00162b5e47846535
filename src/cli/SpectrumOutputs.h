#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "frame/NexusProcess.h"

#include <functional>

namespace rowshift {

class Console;
struct Spectrum;

// What spectrum writes, for frames and photon events alike: the CSV, the
// plot, and standard output.

struct SpectrumOutputFiles {
    QString csv;  // -o; empty: none
    QString plot; // --plot; empty: none
    bool json = false;
};

// Why the outputs cannot be written: one would replace a file that is read,
// one names no replaceable file, or -o and --plot name the same file. Empty
// when they can. Asked before anything is read, so that a run whose outputs
// are doomed does no work.
QString spectrumOutputClash(const SpectrumOutputFiles& outputs, const QStringList& readFiles);

// The options of a run for its NeXus record: the JSON document of --json
// without its bins and frames, which the NeXus file holds as data.
QByteArray nexusOptions(const QByteArray& json);

// Writes the CSV to outputs.csv (a NeXus file when its name ends in .nxs,
// .nx5, .h5 or .hdf5, with the record `nexus` makes), the plot (titled `title`) to outputs.plot,
// and to standard output the CSV when neither -o nor --json is given, or the
// JSON document `json` makes with --json. Empty, or the first failure.
QString writeSpectrumOutputs(const Spectrum& spectrum, const SpectrumOutputFiles& outputs,
                             const QString& title, const std::function<QByteArray()>& json,
                             const std::function<NexusProcess()>& nexus, Console& console);

} // namespace rowshift
