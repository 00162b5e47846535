#pragma once

#include "imageops/FrameShift.h"
#include "pipeline/BatchedImages.h"
#include "pipeline/FramePlan.h"

#include <QString>
#include <QStringList>

#include <cstddef>

namespace rowshift {

// What apply does to a list of images, as one request any front end can
// make: the correction (the window's shift table, or a calibration at full
// size and depth), where the outputs go and how many images are corrected
// at once.

struct ApplyRequest {
    QStringList inputs;
    QString outputFolder; // made when missing
    int jobs = 1;         // images corrected at a time
    // With a calibration: every frame at its full size and sample type.
    // Without one, the shift table: as LOAD, CORRECT and SAVE do in the window.
    QString calibrationFile;
    bool transpose = false; // the lines run left to right, whatever the calibration says
    ShiftOptions shift;
    QString tableFile;
    bool keepDepth = false; // 16-bit grey images keep their depth
    ApplySettingNames names;
};

struct AppliedFiles {
    // Why nothing was corrected (the table, the calibration or the output
    // folder, named); empty when the images were tried.
    QString refusal;
    std::size_t count = 0;  // images tried
    std::size_t failed = 0; // of them, told one by one through the report

    bool ok() const { return refusal.isEmpty() && failed == 0; }
};

// Reads the table or the calibration and readies the output folder before
// anything is written, plans every output (FramePlan), then corrects the
// images on request.jobs threads, telling report of each failure in the
// order of the images and of the progress.
AppliedFiles applyFiles(const ApplyRequest& request, const BatchReport& report);

} // namespace rowshift
