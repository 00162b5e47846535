/*
 * Gives the label for a control point index: letters for indexes 0 and 1, then numbers.
 */
#include "common/PointCoordinates.h"

#include "common/NumberText.h"

namespace rowshift {

QString controlPointLabel(int index) {
    switch (index) {
    case 0:
        return QStringLiteral("A");
    case 1:
        return QStringLiteral("B");
    case 2:
        return QStringLiteral("1");
    default:
        // Index 3 reads as numberText(2), continuing the count after index 2's literal "1".
        return numberText(index - 1);
    }
}

} // namespace rowshift
