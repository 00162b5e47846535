#pragma once

#include "frame/Frame.h"
#include "pipeline/FrameSeries.h"
#include "pipeline/SpectrumOutputs.h"
#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumSum.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace rowshift {

// What spectrum does to a series of files, as one request any front end
// can make: the calibration, the orientation, the dark frame and the
// reference checked, the series read one frame at a time and summed, and the
// outputs written.

struct SpectrumRequest {
    QStringList inputs;
    QString calibrationFile; // empty: rows summed as they are
    bool transpose = false;  // the lines run left to right, whatever the calibration says
    QString darkFile;        // empty: none
    QString maskFile;        // the detector's bad pixels (non-zero); empty: none
    // The series' own defects (sentinels, wrapped or saturated values, hot
    // and dead columns, pixels hot in the same place) counted for nothing
    // too, found on its first frames.
    bool maskDefects = true;
    SpectrumOptions options; // options.transposed follows `transpose`
    SpectrumOutputFiles outputs;
};

// Why a request made no spectrum, for the front end to word.
struct SpectrumRefusal {
    enum class Kind {
        None,
        File,      // an output, the calibration, the dark frame or an input: `message` names it
        CsvIsPlot, // the CSV and the plot name the same file
        Reference, // options.reference is beyond the `frames` of the series
        Sum,       // the sum stopped: `sum` says why
    };
    Kind kind = Kind::None;
    QString message;
    int frames = 0;
    SumFailure sum;
};

struct SeriesSpectrum {
    Spectrum spectrum;
    std::optional<Calibration> calibration; // the one used, as turned; none: rows as they are
    FrameSeries series;                     // the inputs as read, to name frames by
    SpectrumRefusal refusal;

    bool ok() const { return refusal.kind == SpectrumRefusal::Kind::None; }
};

// Told before each frame is summed: its index, the pass over the series
// (cosmics judged against the other frames read it twice) and the frames in
// the series.
using SeriesProgress = std::function<void(int index, int pass, int frames)>;

// The outputs checked against the files read (before anything is read),
// the calibration read and turned with request.transpose, the dark frame
// read, every input opened once to count its frames, the reference checked,
// the detector's mask read and its defects surveyed, and the series summed (spectrum/SpectrumSum). Writes nothing.
SeriesSpectrum seriesSpectrum(const SpectrumRequest& request, const SeriesProgress& progress = {});

// The outputs the request names written from its spectrum: the CSV (or
// NeXus, recording the options, the inputs and the calibration) and the plot
// (titled by the frames and the first input). Empty, or the failure.
QString writeSeriesSpectrum(const SeriesSpectrum& result, const SpectrumRequest& request);

// The "rowshift-spectrum" document of the result.
QByteArray seriesSpectrumDocument(const SeriesSpectrum& result, const SpectrumRequest& request);

} // namespace rowshift
