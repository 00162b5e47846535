/*
 * Compares two file names by their canonical paths, so a missing output never matches any input.
 */
#include "io/SameFile.h"

#include <QFileInfo>

namespace rowshift {

QString canonicalPath(const QString& fileName) {
    return QFileInfo(fileName).canonicalFilePath();
}

bool isSameFile(const QString& output, const QString& input) {
    const QString target = canonicalPath(output);
    return !target.isEmpty() && target == canonicalPath(input);
}

} // namespace rowshift
