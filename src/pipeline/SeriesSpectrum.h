#pragma once

#include "frame/Frame.h"
#include "model/Calibration.h"
#include "pipeline/FrameSeries.h"
#include "spectrum/Spectrum.h"

#include <QString>

#include <functional>
#include <optional>

namespace rowshift {

// A series of frames summed into one spectrum, read one frame at a time, as
// rowshift-cli spectrum does it for any front end.

// The dark frame: one frame from an input as the user wrote it (a file or
// "FILE.h5:/dataset"); no frame and no error for an empty input.
struct DarkRead {
    std::optional<Frame> frame;
    QString error; // names the input
};
DarkRead readDarkFrame(const QString& input);

struct SeriesSum {
    Spectrum spectrum;
    QString error; // names the frame, and the dark frame when it is the cause
};

// Told the index of each frame as it is added, for a progress line.
using SeriesProgressCallback = std::function<void(int index)>;

// Every frame of the series added to a SpectrumBuilder made with the
// calibration (none: rows summed as they are), options and dark (read from
// darkInput, named in messages), the reference frame first when options
// align on one other than frame 0. Cosmics judged across three or more
// frames take two passes over the series (reached then counts from 0 again).
// Stops at the first frame that fails.
SeriesSum sumSeries(const FrameSeries& series, const std::optional<Calibration>& calibration,
                    const SpectrumOptions& options, const Frame* dark, const QString& darkInput,
                    const SeriesProgressCallback& reached);

} // namespace rowshift
