#pragma once

#include "frame/NexusProcess.h"
#include "model/Calibration.h"
#include "spectrum/Spectrum.h"

#include <QByteArray>
#include <QString>

namespace rowshift {

// The spectrum as a NeXus file, for the viewers of the field: an NXentry
// `entry` holding the NXdata `spectrum` (signal `counts` with its
// `counts_errors`, the axis `column` or, with an energy axis, `energy` with
// `column` beside it, and `pixels`), the frames' drifts, and the NXprocess
// `process` that made it (program, version, date, options, every input, the
// calibration). The root's and the entry's `default` lead viewers straight
// to the spectrum.

// The file's bytes; empty and `error` set on failure.
QByteArray spectrumNexus(const Spectrum& spectrum, const NexusProcess& process, QString& error);

// The file written to `fileName` atomically (a temporary file renamed).
// Empty, or the message naming the file.
QString writeSpectrumNexus(const QString& fileName, const Spectrum& spectrum,
                           const NexusProcess& process);

// The record of a run made now by this program: its version, the date in
// UTC, the options (a JSON document), the inputs, and the calibration used
// (none: rows summed as they are).
NexusProcess nexusProcessNow(const QByteArray& options, const QStringList& inputs,
                             const Calibration* calibration, const QString& calibrationFile);

// Whether an output name asks for NeXus: .nxs, .nx5, .h5, .hdf5 (any case).
bool isNexusName(const QString& fileName);

} // namespace rowshift
