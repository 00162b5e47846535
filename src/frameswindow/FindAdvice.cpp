/*
 * Turns a finder refusal into text for the window: the finder's reason with its first letter
 * raised, then, on a new line, advice naming the Find panel controls that help. adviceFor holds
 * one fixed advice text per refusal kind; FindRefusal::None, and any value the switch does not
 * list, yields empty advice, so the message is the reason alone.
 */
#include "frameswindow/FindAdvice.h"

namespace rowshift {

namespace {

QString adviceFor(FindRefusal refusal) {
    switch (refusal) {
    case FindRefusal::TooFewBands:
        return QStringLiteral("Raise Bin (rows per band) in the Find panel, or set Columns and "
                              "Rows there (or Shift+drag a rectangle on the frame) around the "
                              "part where the feature shows.");
    case FindRefusal::NoFeature:
        return QStringLiteral("Set Columns and Rows in the Find panel (or Shift+drag a "
                              "rectangle on the frame) around the feature, choose Feature "
                              "bright or dark, or raise Bin.");
    case FindRefusal::NoLine:
        return QStringLiteral("Lines that run left to right are found with Transpose ticked in "
                              "the Find panel; or set Columns and Rows there (or Shift+drag a "
                              "rectangle on the frame) around the feature.");
    case FindRefusal::Order:
        return QStringLiteral("Choose a lower Order in the Find panel, or auto.");
    case FindRefusal::RunAway:
        return QStringLiteral("Choose a lower Order in the Find panel, or set Rows there to "
                              "where the line shows.");
    case FindRefusal::TooFewLines:
        return QStringLiteral("Choose the model rows (one curve for every column), or set "
                              "Columns to a part of the frame that holds more lines.");
    case FindRefusal::Doubtful:
        return QStringLiteral("Set Columns and Rows in the Find panel (or Shift+drag a "
                              "rectangle on the frame) around the line.");
    case FindRefusal::Bin:
        return QStringLiteral("Set Bin in the Find panel within the range named.");
    case FindRefusal::Range:
        return QStringLiteral("Correct Columns or Rows in the Find panel, or clear them for the "
                              "whole frame.");
    // Falls to the empty return below, so no advice line is added.
    case FindRefusal::None:
        break;
    }
    return {};
}

} // namespace

QString findFailureText(FindRefusal refusal, const QString& reason) {
    const QString advice = adviceFor(refusal);
    QString text = reason;
    // Only the first character is raised; the rest of the reason is kept as the finder wrote it.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    // For example, TooFewBands with reason "too few bands" gives "Too few bands", a newline, then
    // the Bin advice; None with the same reason gives just "Too few bands".
    return advice.isEmpty() ? text : text + QLatin1Char('\n') + advice;
}

} // namespace rowshift
