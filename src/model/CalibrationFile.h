#pragma once

#include "model/Calibration.h"

#include <QByteArray>
#include <QString>

namespace rowshift {

// The calibration as a JSON document ("format": "rowshift-calibration",
// "version": 1), described field by field in docs/calibration.md.

// The largest width and height a calibration may be made for: beyond any
// detector, and a bound on the work a hostile document can ask for.
constexpr int MaxCalibrationSide = 1 << 20;

struct CalibrationRead {
    Calibration calibration;
    QString error; // empty on success; names the file and the field

    bool ok() const { return error.isEmpty(); }
};

QByteArray calibrationJson(const Calibration& calibration);

// Strict: an unknown format or version, a missing or mistyped field, a
// number that is not finite, a coefficient count that disagrees with the
// order are refused, with a message naming the field. `source` names the
// document in messages.
CalibrationRead parseCalibration(const QByteArray& json, const QString& source);

CalibrationRead readCalibrationFile(const QString& fileName);
// Atomic, as every output: an existing file keeps its bytes on failure.
// Returns an empty string on success, else a message naming the file.
[[nodiscard]] QString writeCalibrationFile(const QString& fileName, const Calibration& calibration);

} // namespace rowshift
