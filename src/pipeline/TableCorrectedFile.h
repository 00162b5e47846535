#pragma once

#include "imageops/RowShifting.h"
#include "pipeline/FramePlan.h"

#include <QImage>
#include <QString>

namespace rowshift {

// One image of a series, from its file to its corrected file: what LOAD,
// CORRECT and SAVE do in the window, with the output format of the plan and,
// with keepDepth, 16-bit grey samples kept at their full depth. Safe to run
// for different plans on different threads at once.
//
// The corrected file's bytes, or the reason it could not be made, naming
// the file; the caller writes them to plan.output.
struct EncodedFile {
    QByteArray bytes;
    QString error; // empty on success

    bool ok() const { return error.isEmpty(); }
};
EncodedFile tableCorrectedFile(const FramePlan& plan, RowShiftTable shifts, bool keepDepth,
                               const ApplySettingNames& names);

// The file apply writes of image for plan: the window's 24-bit BMP, or PNG
// or TIFF through Qt's lossless encoders.
EncodedFile encodedImage(const FramePlan& plan, QImage image);

// More than 8 bits in some colour channel: 10-bit and 16-bit colour, and
// floating point.
bool isDeepColour(const QImage& image);

} // namespace rowshift
