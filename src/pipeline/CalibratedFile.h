#pragma once

#include "imageops/FrameShift.h"
#include "model/Calibration.h"
#include "pipeline/FramePlan.h"

#include <QString>

#include <vector>

namespace rowshift {

class BatchWriter;

// What apply --calibration does to every image: the calibration, the file
// it came from (for messages) and how rows are moved.
struct CalibratedApply {
    Calibration calibration;
    QString calibrationFile;
    ShiftOptions shift;
    std::vector<double> shiftsByRow; // calibration.shiftsByPixelRow(calibration.height)
    QString fillSetting;             // how refusals name the fill
};

CalibratedApply calibratedApply(const Calibration& calibration, const QString& calibrationFile,
                                ShiftOptions shift, const QString& fillSetting);

// One image of a series corrected with the calibration at its full size:
// every frame of it (every page of a TIFF) in its own sample type, or a
// colour image channel by channel; written as plan says, staged in writer.
// An image of another height than the calibration's is refused. Safe to
// run for different plans on different threads at once.
//
// Returns an empty string when the output is staged, else the reason,
// naming the file.
QString stageCalibratedFile(const FramePlan& plan, const CalibratedApply& apply,
                            BatchWriter& writer);

} // namespace rowshift
