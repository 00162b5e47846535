#pragma once

#include "spectrum/Spectrum.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace rowshift {

// The spectrum as text for other programs.

// A number as the spectrum's files write it: C locale, "." as the decimal
// point, the shortest digits that read back as the same double, and no
// exponent unless the value is below 1e-6 or from 1e15 on in size.
QByteArray decimalText(double value);

// "column,counts,pixels,error", then ",energy" when the spectrum has an
// energy axis, then one line per bin (LF line ends). The first three
// columns never change, so readers of them keep working.
QByteArray spectrumCsv(const Spectrum& spectrum);

// frames [{index, drift, correlation, status, cosmics, suspectedCosmics,
// masked, rivalDrifts (an ambiguous frame's other drifts)}], masked {total
// and by reason: the pixels that counted for nothing}, fwhm and peakColumn
// (null when not a number), energyAxis {zero, dispersion} when there is
// one, totals {frames, counts, bins, aligned, poorCorrelation,
// beyondMaxDrift, ambiguous, cosmics}, and the size of the frames and
// bins. The caller adds what it knows of the inputs.
QJsonObject spectrumJson(const Spectrum& spectrum);

// The bins as arrays of the CSV's columns: {column, counts, pixels, error,
// energy (with an energy axis)}.
QJsonObject spectrumBinsJson(const Spectrum& spectrum);

// spectrumJson() and the options that made the spectrum: shift, align,
// reference, maxDrift (null for any), cosmics, gain, readNoise (null when not
// given) and the columns {from, to} of the bins. What the Python module
// reports beside its arrays.
QJsonObject spectrumReport(const Spectrum& spectrum, const SpectrumOptions& options);

// The files a spectrum was made of, as the user named them.
struct SpectrumFiles {
    QString calibration; // empty: none
    QString dark;        // empty: none
    // Per frame of the spectrum: its input and its frame within the input.
    std::vector<std::pair<QString, int>> frames;
};

// The "rowshift-spectrum" document (version 1): the report, the bins, the
// calibration's file (null without one), the dark frame's (when given), and
// each frame's input and frame.
QJsonObject spectrumDocument(const Spectrum& spectrum, const SpectrumOptions& options,
                             const SpectrumFiles& files);

} // namespace rowshift
