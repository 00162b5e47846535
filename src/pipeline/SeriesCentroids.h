#pragma once

#include "events/Centroiding.h"
#include "pipeline/FrameSeries.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace rowshift {

// What centroid does to a series of files, as one request any front end can
// make: the output checked against the files read, the dark frame and the
// detector's mask read, every frame of the series searched for photons, and
// the events written.

struct CentroidRequest {
    QStringList inputs;
    QString darkFile;   // empty: none
    QString maskFile;   // the detector's bad pixels (non-zero); empty: none
    QString outputFile; // a CSV file or "FILE.h5:/dataset"; empty: the caller writes the events
    CentroidOptions options;
};

struct SeriesCentroids {
    std::vector<CentroidEvent> events;
    std::vector<CentroidCounts> frames; // one per frame, in order
    FrameSeries series;
    QString error; // names the input, the output or the frame
    // The error is a frame's that does not fit the dark frame; it names no
    // dark file, for the front end to add.
    bool darkMismatch = false;

    bool ok() const { return error.isEmpty(); }
};

// Bright clusters are judged and positions corrected over the whole series
// at the end: one frame may hold too few photons to know their brightness or
// their distribution. Nothing is written unless every frame was read.
SeriesCentroids centroidFiles(const CentroidRequest& request);

} // namespace rowshift
