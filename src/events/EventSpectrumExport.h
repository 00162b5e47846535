#pragma once

#include "events/EventSpectrum.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace rowshift {

// What the spectrum of photon events is reported as, by every front end.

// The spectrum's JSON (spectrumJson) and what only events have: events
// (true), outside (the photons that landed beyond the frame) and the
// alignment's align, reference and maxDrift. What the Python module reports
// beside its arrays.
QJsonObject eventSpectrumReport(const EventSpectrumResult& result,
                                const EventSpectrumOptions& options);

// The files the spectrum was made of, as the user named them.
struct EventSpectrumFiles {
    QString calibration; // empty: none
    QStringList lists;   // one per event list, in order
};

// The "rowshift-spectrum" document (version 1) of event lists: the report,
// each list's input, whether the events were transposed, the calibration's
// file (null without one), the columns aligned on (when given), the bins,
// and the columns {from, to} of the bins.
QJsonObject eventSpectrumDocument(const EventSpectrumResult& result,
                                  const EventSpectrumOptions& options,
                                  const EventSpectrumFiles& files, bool transposed);

} // namespace rowshift
