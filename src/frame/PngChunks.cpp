/*
 * Checks a PNG's chunk structure after its 8-byte signature. Each chunk must lie whole inside the
 * bytes, and its zlib CRC-32 must match, up to IEND. The first problem found is returned as a
 * phrase that the caller puts into a sentence.
 */
#include "frame/PngChunks.h"

#include <zlib.h>

namespace rowshift {

namespace {

const QByteArray PngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");

// The cast to quint8 keeps a signed char from spreading its sign bits. The caller ensures four
// bytes remain at `at`.
quint32 bigEndian32(const QByteArray& bytes, qsizetype at) {
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

} // namespace

bool looksLikePng(const QByteArray& head) {
    return head.startsWith(PngSignature);
}

QString pngDamage(const QByteArray& bytes) {
    if (!looksLikePng(bytes))
        return {};
    qsizetype at = PngSignature.size();
    while (true) {
        // length (4), type (4), data (length), CRC of type and data (4)
        if (bytes.size() - at < 12)
            return QStringLiteral("it ends at byte %1, before its last chunk").arg(bytes.size());
        const quint32 length = bigEndian32(bytes, at);
        const QByteArray type = bytes.mid(at + 4, 4);
        // bytes.size() - at is at least 12 here, so the subtraction cannot go negative. The type
        // is percent-encoded because it may hold any bytes.
        if (length > quint32(bytes.size() - at - 12))
            return QStringLiteral("it ends at byte %1, inside chunk \"%2\"")
                .arg(bytes.size())
                .arg(QString::fromLatin1(type.toPercentEncoding()));
        const auto* covered = reinterpret_cast<const Bytef*>(bytes.constData() + at + 4);
        // The CRC covers the type and the data, length + 4 bytes from the type on.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), covered, uInt(length + 4));
        if (crc != bigEndian32(bytes, at + 8 + qsizetype(length)))
            return QStringLiteral("chunk \"%1\" at byte %2 fails its checksum")
                .arg(QString::fromLatin1(type.toPercentEncoding()))
                .arg(at);
        at += 12 + qsizetype(length);
        // Bytes after IEND are not looked at.
        if (type == "IEND")
            return {};
    }
}

} // namespace rowshift
