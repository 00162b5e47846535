#pragma once

#include "events/EventSpectrum.h"
#include "model/Calibration.h"
#include "pipeline/SpectrumOutputs.h"
#include "pipeline/SpectrumRequest.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace rowshift {

// What spectrum does to event lists on disk, as one request any front end
// can make: the outputs checked against the files read, the calibration
// read, the reference checked, the lists read (swapped where asked or where
// the calibration says so) and binned. Writes nothing.

struct EventSpectrumRequest {
    QStringList lists;       // one exposure each
    QString calibrationFile; // empty: straight lines, photons counted where they landed
    bool transpose = false;  // the events' x and y swapped, whatever the calibration says
    EventSpectrumOptions options;
    SpectrumOutputFiles outputs;
};

struct EventSeriesSpectrum {
    EventSpectrumResult result;
    std::optional<Calibration> calibration; // the file's, when one was given
    bool swapped = false;                   // the lists' x and y were swapped
    // File (an output, the calibration, a list, or the binning itself:
    // `message` says which), CsvIsPlot, or Reference (options.reference is
    // beyond the `frames` lists).
    SpectrumRefusal refusal;

    bool ok() const { return refusal.kind == SpectrumRefusal::Kind::None; }
};

EventSeriesSpectrum eventSeriesSpectrum(const EventSpectrumRequest& request);

// The outputs the request names written from its spectrum: the CSV (or
// NeXus, recording the options, the lists and the calibration) and the plot
// (titled by the lists and the first of them). Empty, or the failure.
QString writeEventSeriesSpectrum(const EventSeriesSpectrum& made,
                                 const EventSpectrumRequest& request);

// The "rowshift-spectrum" document of the result.
QByteArray eventSeriesSpectrumDocument(const EventSeriesSpectrum& made,
                                       const EventSpectrumRequest& request);

} // namespace rowshift
