/*
 * Turns the shift, fill, frame-size and zero arguments of the Python functions into checked
 * options. Anything refused raises ValueError, in the command line's own wording and with the
 * keyword argument's name.
 */
#include "ShiftArguments.h"

#include "Errors.h"

#include "imageops/FillValue.h"
#include "imageops/ShiftKindName.h"

#include <cmath>

namespace rowshift {

// The name is looked up once. An unknown name falls through to a ValueError built from the shared
// refusal text, naming the argument shift.
ShiftKind shiftKindOf(const std::string& shift) {
    if (const std::optional<ShiftKind> kind = shiftKindNamed(QString::fromStdString(shift)))
        return *kind;
    raiseValueError(shiftKindRefusal(QStringLiteral("shift"), QString::fromStdString(shift)));
}

// The shift name is checked first, then infinity, which no sample type accepts. NaN passes this
// step, and fillRefusal judges it and any finite value against the frames' sample type.
ShiftOptions shiftOptionsFor(const std::string& shift, double fill, SampleType type) {
    const ShiftOptions options{shiftKindOf(shift), fill};
    if (std::isinf(fill))
        raiseValueError(QStringLiteral("fill is a number or nan, not %1").arg(fill));
    // rowshift-cli's own rule and words, with the keyword argument's name.
    if (QString refusal = fillRefusal(fill, type, QStringLiteral("fill")); !refusal.isEmpty())
        raiseValueError(refusal);
    return options;
}

// A transposed calibration is for frames that are turned before shifting, so its height is
// compared with the frames' width. With height 512, a transposed calibration accepts frames 512
// columns wide, whatever their row count.
void checkFrameSize(const Calibration& calibration, int frameWidth, int frameHeight,
                    const char* argument) {
    if (calibration.transposed && frameWidth != calibration.height)
        raiseValueError(QStringLiteral("%1: they are %2 columns wide, and the transposed "
                                       "calibration is for frames %3 columns wide")
                            .arg(QLatin1String(argument))
                            .arg(frameWidth)
                            .arg(calibration.height));
    if (!calibration.transposed && frameHeight != calibration.height)
        raiseValueError(QStringLiteral("%1: they are %2 rows high, and the calibration is for "
                                       "frames %3 rows high")
                            .arg(QLatin1String(argument))
                            .arg(frameHeight)
                            .arg(calibration.height));
}

// Among strings only "auto" is accepted, and it yields no column. Anything else is cast to double,
// so 120 or 120.5 name a column directly.
std::optional<double> zeroColumn(const pybind11::object& zero) {
    if (pybind11::isinstance<pybind11::str>(zero)) {
        if (zero.cast<std::string>() != "auto")
            raiseValueError(QStringLiteral("zero must be \"auto\" or a column, not \"%1\"")
                                .arg(QString::fromStdString(zero.cast<std::string>())));
        return std::nullopt;
    }
    return zero.cast<double>();
}

} // namespace rowshift
