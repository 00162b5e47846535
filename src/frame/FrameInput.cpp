/*
 * Decides what an input string names. A path that exists as a whole is taken as it stands. A
 * regular file is classified by formatOf from its first eight bytes, with name suffixes as a
 * fallback for HDF5 and CBF. Otherwise the string is tried as "FILE.h5:/dataset" and then as
 * "FILE[N]" of an existing FITS file. Anything else stays Other with file equal to the input.
 */
#include "frame/FrameInput.h"

#include "frame/CbfFrameSource.h"
#include "frame/FitsImages.h"
#include "frame/TiffFrameSource.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace rowshift {

namespace {

const QRegularExpression& hdf5Suffix() {
    static const QRegularExpression pattern(QStringLiteral("\\.(?:h5|hdf5|hdf|he5|nxs|nx5)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// HDF5's signature, at the start of a file without a user block.
bool looksLikeHdf5(const QByteArray& head) {
    return head.startsWith(QByteArray("\x89HDF\r\n\x1a\n", 8));
}

// What a file holds, by its first bytes, else by its name for HDF5 and CBF
// (whose readers then say what is wrong with it).
InputFormat formatOf(const QString& file) {
    QFile in(file);
    // An unreadable file is left as Other, so opening it later reports why.
    if (!in.open(QIODevice::ReadOnly))
        return InputFormat::Other;
    const QByteArray head = in.read(8);
    if (looksLikeTiff(head.left(4)))
        return InputFormat::Tiff;
    // TIFF is tested first, so a TIFF named .h5 stays TIFF. A suffix match alone still gives Hdf5,
    // and the HDF5 reader then refuses the file.
    if (looksLikeHdf5(head) || hdf5Suffix().match(file).hasMatch())
        return InputFormat::Hdf5;
    if (looksLikeCbf(head) || file.endsWith(QStringLiteral(".cbf"), Qt::CaseInsensitive))
        return InputFormat::Cbf;
    return isFitsFile(file) ? InputFormat::Fits : InputFormat::Other;
}

} // namespace

FrameInput inputOf(const QString& input) {
    FrameInput named{input, input, InputFormat::Other, {}, {}};
    // An existing folder keeps format Other, because only a regular file is classified.
    if (const QFileInfo whole(input); whole.exists()) {
        if (whole.isFile())
            named.format = formatOf(input);
        if (named.format == InputFormat::Hdf5)
            named.dataset = QStringLiteral("/");
        return named;
    }
    // The lazy prefix ends at the first suffix followed by ":/". "scan.nxs:/entry/data" gives file
    // "scan.nxs" and dataset "/entry/data", and the file need not exist yet.
    static const QRegularExpression datasetPattern(
        QStringLiteral("^(.+?\\.(?:h5|hdf5|hdf|he5|nxs|nx5)):(/.*)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = datasetPattern.match(input); match.hasMatch()) {
        named.file = match.captured(1);
        named.dataset = match.captured(2);
        named.format = InputFormat::Hdf5;
        return named;
    }
    // At most six digits keeps toInt from overflowing. "img.fits[2]" gives file "img.fits" and HDU
    // 2, but only when that file exists and holds FITS.
    static const QRegularExpression hduPattern(QStringLiteral("^(.+)\\[(\\d{1,6})\\]$"));
    if (const QRegularExpressionMatch match = hduPattern.match(input);
        match.hasMatch() && QFileInfo(match.captured(1)).isFile() &&
        isFitsFile(match.captured(1))) {
        named.file = match.captured(1);
        named.hdu = match.captured(2).toInt();
        named.format = InputFormat::Fits;
    }
    return named;
}

QString inputFileOf(const QString& input) {
    // Runs the whole classification again, including file reads, on every call.
    return inputOf(input).file;
}

} // namespace rowshift
