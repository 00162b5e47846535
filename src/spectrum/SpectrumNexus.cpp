/*
 * Packs a Spectrum into an in-memory NeXus/HDF5 file and writes it to disk in one piece. An
 * NXentry holds an NXdata group of the bins, plotted against energy or column, plus an
 * NXcollection of per-frame drifts and the processing record. Every HDF5 call runs while
 * spectrumNexus holds Hdf5Lock. Any failing step makes the whole result empty, and the caller gets
 * a message instead of a partial file.
 */
#include "spectrum/SpectrumNexus.h"

#include "frame/NexusWriting.h"
#include "io/AtomicFile.h"
#include "model/CalibrationFile.h"

#include <QDateTime>

#include <QDir>
#include <QRegularExpression>

namespace rowshift {

namespace {

bool writeSpectrumData(hid_t entry, const Spectrum& spectrum) {
    const Handle data = createNexusGroup(entry, "spectrum", "NXdata");
    if (!data.valid())
        return false;
    const bool hasEnergy = !spectrum.energy.empty();
    // The plotted axis is the energy when the spectrum has one, else the bin centre in input
    // columns.
    const QString axis = hasEnergy ? QStringLiteral("energy") : QStringLiteral("column");
    // These are the NXdata attributes: counts is the signal and indexes its first dimension with
    // the chosen axis, and pixels is an auxiliary signal of the same length.
    bool ok = setTextAttribute(data.id(), "signal", QStringLiteral("counts")) &&
              setTextArrayAttribute(data.id(), "axes", {axis}) &&
              setIntegerAttribute(data.id(), "column_indices", 0) &&
              setTextArrayAttribute(data.id(), "auxiliary_signals", {QStringLiteral("pixels")});
    // The datasets are created before ok is checked. Afterwards, && stops at the first failing
    // attribute, so a failure leaves the rest unset and returns false.
    const Handle counts = writeDoubles(data.id(), "counts", spectrum.counts);
    const Handle errors = writeDoubles(data.id(), "counts_errors", spectrum.error);
    const Handle column = writeDoubles(data.id(), "column", spectrum.column);
    const Handle pixels = writeDoubles(data.id(), "pixels", spectrum.pixels);
    // The name "counts_errors" follows the NeXus convention of naming a signal's uncertainties
    // after it.
    ok = ok && counts.valid() && errors.valid() && column.valid() && pixels.valid() &&
         setTextAttribute(counts.id(), "units", QStringLiteral("counts")) &&
         setTextAttribute(counts.id(), "long_name", QStringLiteral("counts")) &&
         setTextAttribute(errors.id(), "units", QStringLiteral("counts")) &&
         setTextAttribute(column.id(), "units", QStringLiteral("pixel")) &&
         setTextAttribute(column.id(), "long_name",
                          QStringLiteral("column (bin centre, input columns)")) &&
         setTextAttribute(pixels.id(), "long_name", QStringLiteral("pixels summed into each bin"));
    if (hasEnergy) {
        const Handle energy = writeDoubles(data.id(), "energy", spectrum.energy);
        ok = ok && energy.valid() && setIntegerAttribute(data.id(), "energy_indices", 0) &&
             setTextAttribute(energy.id(), "long_name",
                              QStringLiteral("energy = (column - zero) x dispersion"));
        const double zero = spectrum.zeroColumn;
        const double dispersion = spectrum.dispersion.value_or(0);
        // The zero column and the dispersion are stored as one-element datasets, written from a
        // span over a single local double.
        const Handle zeroColumn = writeDoubles(data.id(), "energy_zero_column", {&zero, 1});
        const Handle perColumn = writeDoubles(data.id(), "energy_dispersion", {&dispersion, 1});
        ok = ok && zeroColumn.valid() && perColumn.valid();
    }
    return ok;
}

bool writeDrifts(hid_t entry, const Spectrum& spectrum) {
    const Handle frames = createNexusGroup(entry, "frames", "NXcollection");
    if (!frames.valid())
        return false;
    // Builds parallel arrays with one entry per frame in frame order. Cosmic counts are stored as
    // doubles, like the other two numeric arrays.
    std::vector<double> drift, correlation, cosmics;
    QStringList status;
    for (const FrameDrift& frame : spectrum.frames) {
        drift.push_back(frame.drift);
        correlation.push_back(frame.correlation);
        cosmics.push_back(frame.cosmics);
        status << frame.status;
    }
    const Handle drifts = writeDoubles(frames.id(), "drift", drift);
    // Short-circuits on the first failure, so later datasets are then not written.
    return drifts.valid() && setTextAttribute(drifts.id(), "units", QStringLiteral("pixel")) &&
           writeDoubles(frames.id(), "correlation", correlation).valid() &&
           writeDoubles(frames.id(), "cosmics", cosmics).valid() &&
           writeTextArray(frames.id(), "status", status);
}

} // namespace

QByteArray spectrumNexus(const Spectrum& spectrum, const NexusProcess& process, QString& error) {
    // The lock is created first so that it is destroyed last. Every Handle below is declared after
    // it and therefore closes while it is still held.
    const Hdf5Lock lock;
    const Handle file = createFileInMemory();
    bool ok = file.valid();
    if (ok) {
        const Handle root(H5Gopen2(file.id(), "/", H5P_DEFAULT), H5Gclose);
        // The root's "default" names the entry, and the entry's names its NXdata group. Readers
        // follow this chain to the spectrum to plot.
        ok = setTextAttribute(root.id(), "default", QStringLiteral("entry")) &&
             setTextAttribute(root.id(), "creator", process.program) &&
             setTextAttribute(root.id(), "file_time", process.date);
        const Handle entry = createNexusGroup(file.id(), "entry", "NXentry");
        ok = ok && entry.valid() &&
             setTextAttribute(entry.id(), "default", QStringLiteral("spectrum")) &&
             writeText(entry.id(), "program_name", process.program) &&
             writeSpectrumData(entry.id(), spectrum) && writeDrifts(entry.id(), spectrum) &&
             writeNexusProcess(entry.id(), "process", process);
    }
    // The image is taken only if every step succeeded. An empty image, whether from a failed step
    // or from fileImage itself, is reported through `error`.
    QByteArray bytes = ok ? fileImage(file.id()) : QByteArray();
    if (bytes.isEmpty())
        error = QStringLiteral("the NeXus file could not be made (out of memory?)");
    return bytes;
}

// On failure, the message names the file with the platform's separators. Otherwise it returns
// whatever writeFileAtomically reports.
QString writeSpectrumNexus(const QString& fileName, const Spectrum& spectrum,
                           const NexusProcess& process) {
    QString error;
    const QByteArray bytes = spectrumNexus(spectrum, process, error);
    if (bytes.isEmpty())
        return QStringLiteral("\"%1\": %2.").arg(QDir::toNativeSeparators(fileName), error);
    return writeFileAtomically(fileName, bytes);
}

// The calibration and its file name are recorded only when a calibration is given. The file name
// is ignored without one.
NexusProcess nexusProcessNow(const QByteArray& options, const QStringList& inputs,
                             const Calibration* calibration, const QString& calibrationFile) {
    NexusProcess process;
    process.version = QStringLiteral(ROWSHIFT_VERSION);
    // Uses the time in UTC, as ISO 8601 text, so files made in different time zones compare
    // directly.
    process.date = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    process.options = options;
    process.inputs = inputs;
    if (calibration) {
        process.calibration = calibrationJson(*calibration);
        process.calibrationFile = calibrationFile;
    }
    return process;
}

// Judges a name by its extension alone, ignoring case, at the very end of the name. For example,
// "run.NXS" matches, while "run.nxs.bak" does not.
bool isNexusName(const QString& fileName) {
    // Static, so the expression is compiled once and reused by every call.
    static const QRegularExpression pattern(QStringLiteral("\\.(nxs|nx5|h5|hdf5)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(fileName).hasMatch();
}

} // namespace rowshift
