#pragma once

#include <QByteArray>
#include <QString>

namespace rowshift {

// Qt's PNG plugin lets libpng print its errors about a damaged file to
// standard error itself. So a PNG's chunk structure is checked first: every
// chunk whole and its CRC right, up to IEND. Returns an empty string for an
// intact PNG (or for bytes that are no PNG at all), else what is wrong.
bool looksLikePng(const QByteArray& head);
QString pngDamage(const QByteArray& bytes);

} // namespace rowshift
