// Any bytes through the calibration reader. A refused document comes with a
// message naming it; an accepted one has a finite shift at every row (for a
// field, at every column edge of every row; the reader checks them all, the
// corners are checked again here), and writing it out again reads back as
// the very same document.

#include "FuzzCheck.h"

#include "model/CalibrationFile.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <utility>

using namespace rowshift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString source = QStringLiteral("fuzz.json");
    const CalibrationRead read = parseCalibration(json, source);
    if (!read.ok()) {
        FUZZ_REQUIRE(read.error.startsWith(QStringLiteral("\"fuzz.json\"")));
        return 0;
    }
    const Calibration& calibration = read.calibration;
    FUZZ_REQUIRE(calibration.width >= 1 && calibration.width <= MaxCalibrationSide);
    FUZZ_REQUIRE(calibration.height >= 1 && calibration.height <= MaxCalibrationSide);
    // Any calibration, also a field whose shift varies along the rows: the
    // corners of the frame, and where a sample at its middle lands.
    const double right = calibration.width - 1, top = calibration.height - 1;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {right, 0.0}, {0.0, top}, {right, top}})
        FUZZ_REQUIRE(std::isfinite(calibration.shiftAt(x, y)));
    FUZZ_REQUIRE(std::isfinite(calibration.straightenedColumn(right / 2, top / 2)));
    FUZZ_REQUIRE(calibration.variesAlongRows() || std::isfinite(calibration.shiftAt(top)));

    const QByteArray written = calibrationJson(calibration);
    const CalibrationRead again = parseCalibration(written, source);
    FUZZ_REQUIRE(again.ok());
    FUZZ_REQUIRE(calibrationJson(again.calibration) == written);
    return 0;
}
