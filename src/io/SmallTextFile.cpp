/*
 * Reads a small file whole, refusing missing paths, non-files and oversized files by metadata
 * before opening. It also formats the line-by-line refusals that the points and shift-table
 * readers share.
 */
#include "io/SmallTextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace rowshift {

namespace {

SmallTextFile failed(const QString& message) {
    return SmallTextFile{QByteArray(), message};
}

} // namespace

SmallTextFile readSmallTextFile(const QString& fileName, qint64 maxBytes, const QString& kind) {
    const QString shown = QDir::toNativeSeparators(fileName);
    const QFileInfo info(fileName);
    if (!info.exists())
        return failed(QStringLiteral("\"%1\" does not exist.").arg(shown));
    if (!info.isFile())
        return failed(QStringLiteral("\"%1\" is not a file.").arg(shown));
    // The size comes from the file system, so a huge file is refused without reading any of it.
    if (info.size() > maxBytes)
        return failed(QStringLiteral("\"%1\" is %2 bytes long, too long for %3.")
                          .arg(shown)
                          .arg(info.size())
                          .arg(kind));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("Could not open \"%1\": %2.").arg(shown, file.errorString()));
    // The read is capped at maxBytes + 1 bytes, so a file that grew after the size check is still
    // not read without bound.
    QByteArray bytes = file.read(maxBytes + 1);
    // A short read is not an error here; only a device error is.
    if (file.error() != QFileDevice::NoError)
        return failed(QStringLiteral("Could not read \"%1\": %2.").arg(shown, file.errorString()));
    return SmallTextFile{bytes, QString()};
}

QString quotedLine(QByteArrayView line) {
    constexpr qsizetype Shown = 40;
    // A 50-byte line shows its first 40 bytes followed by "...", and an empty line shows as a pair
    // of quotes.
    QString text = QString::fromUtf8(line.first(std::min(Shown, line.size())));
    if (line.size() > Shown)
        text += QStringLiteral("...");
    return QStringLiteral("\"%1\"").arg(text);
}

QString lineError(int lineNumber, const QString& expected, const QString& found) {
    return QStringLiteral("Line %1: expected %2, found %3.").arg(lineNumber).arg(expected, found);
}

} // namespace rowshift
