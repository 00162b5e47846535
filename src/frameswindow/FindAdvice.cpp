#include "frameswindow/FindAdvice.h"

namespace rowshift {

QString findFailureText(const QString& finderError) {
    QString advice;
    if (finderError.contains(QLatin1String("bands")))
        advice = QStringLiteral("Raise Bin (rows per band) in the Find panel, or set Columns and "
                                "Rows there (or Shift+drag a rectangle on the frame) around the "
                                "part where the feature shows.");
    else if (finderError.contains(QLatin1String("stands out")))
        advice = QStringLiteral("Set Columns and Rows in the Find panel (or Shift+drag a "
                                "rectangle on the frame) around the feature, choose Feature "
                                "bright or dark, or raise Bin.");
    else if (finderError.contains(QLatin1String("order")))
        advice = QStringLiteral("Choose a lower Order in the Find panel, or auto.");
    else if (finderError.contains(QLatin1String("bin")))
        advice = QStringLiteral("Set Bin in the Find panel within the range named.");
    else if (finderError.contains(QLatin1String("inside")))
        advice = QStringLiteral("Correct Columns or Rows in the Find panel, or clear them for the "
                                "whole frame.");
    QString reason = finderError;
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    return advice.isEmpty() ? reason : reason + QLatin1Char('\n') + advice;
}

} // namespace rowshift
