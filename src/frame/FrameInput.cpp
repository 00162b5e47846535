#include "frame/FrameInput.h"

#include "frame/FitsImages.h"
#include "frame/TiffFrameSource.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace rowshift {

namespace {

// What a file holds, by its first bytes.
InputFormat formatOf(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return InputFormat::Other;
    if (looksLikeTiff(in.read(4)))
        return InputFormat::Tiff;
    return isFitsFile(file) ? InputFormat::Fits : InputFormat::Other;
}

} // namespace

FrameInput inputOf(const QString& input) {
    FrameInput named{input, input, InputFormat::Other, {}, {}};
    if (const QFileInfo whole(input); whole.exists()) {
        if (whole.isFile())
            named.format = formatOf(input);
        return named;
    }
    static const QRegularExpression datasetPattern(
        QStringLiteral("^(.+?\\.(?:h5|hdf5|hdf|he5|nxs|nx5)):(/.*)$"),
        QRegularExpression::CaseInsensitiveOption);
    if (const QRegularExpressionMatch match = datasetPattern.match(input); match.hasMatch()) {
        named.file = match.captured(1);
        named.dataset = match.captured(2);
        named.format = InputFormat::Hdf5;
        return named;
    }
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
    return inputOf(input).file;
}

} // namespace rowshift
