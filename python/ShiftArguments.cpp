#include "ShiftArguments.h"

#include "Errors.h"

#include <cmath>
#include <limits>

ShiftKind shiftKindOf(const std::string& shift) {
    if (shift == "whole")
        return ShiftKind::Whole;
    if (shift == "linear")
        return ShiftKind::Linear;
    raiseValueError(QStringLiteral("shift must be \"whole\" or \"linear\", not \"%1\"")
                        .arg(QString::fromStdString(shift)));
}

ShiftOptions shiftOptionsFor(const std::string& shift, double fill, SampleType type) {
    const ShiftOptions options{shiftKindOf(shift), fill};
    const QString typeName = QString::fromLatin1(sampleTypeName(type));
    if (std::isnan(fill)) {
        if (type != SampleType::Float32)
            raiseValueError(QStringLiteral("fill: nan is only for float32 frames, and these are %1")
                                .arg(typeName));
        return options;
    }
    // Integer samples would clamp a fill beyond their range into a value that
    // looks like signal.
    visitSampleType(type, [&](auto zero) {
        using T = decltype(zero);
        const double low = double(std::numeric_limits<T>::lowest());
        const double high = double(std::numeric_limits<T>::max());
        if (!(fill >= low && fill <= high))
            raiseValueError(QStringLiteral("fill %1 is outside the range of %2 samples (%3 to %4)")
                                .arg(fill)
                                .arg(typeName)
                                .arg(low)
                                .arg(high));
    });
    return options;
}

void checkFrameHeight(const Calibration& calibration, int frameHeight, const char* argument) {
    if (frameHeight != calibration.height)
        raiseValueError(QStringLiteral("%1: the frames have %2 rows, but the calibration was made "
                                       "for %3 rows")
                            .arg(QLatin1String(argument))
                            .arg(frameHeight)
                            .arg(calibration.height));
}
