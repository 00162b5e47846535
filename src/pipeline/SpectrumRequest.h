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

} // namespace rowshift
