#include "frame/FrameSource.h"

#include "frame/Hdf5FrameSource.h"
#include "frame/QtImageFrameSource.h"
#include "frame/TiffFrameSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>
#include <utility>

namespace {

// "FILE.h5:/path", "FILE.hdf5:/path", "FILE.nxs:/path" (any case): the
// file and the dataset path, which starts at the first ':' after the
// extension.
std::optional<std::pair<QString, QString>> hdf5Dataset(const QString& input) {
    static const QRegularExpression form(QStringLiteral("^(.+\\.(?:h5|hdf5|nxs)):(.*)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = form.match(input);
    if (!match.hasMatch())
        return std::nullopt;
    return std::pair{match.captured(1), match.captured(2)};
}

} // namespace

OpenedFrameSource openFrameSource(const QString& input, ColourImages colour) {
    const QFileInfo info(input);
    // A file that exists under the whole name is that file, colon or not.
    if (!info.exists()) {
        if (const auto dataset = hdf5Dataset(input))
            return openHdf5FrameSource(dataset->first, dataset->second);
        return OpenedFrameSource{
            nullptr, QStringLiteral("\"%1\" does not exist.").arg(QDir::toNativeSeparators(input))};
    }
    if (!info.isFile())
        return OpenedFrameSource{
            nullptr, QStringLiteral("\"%1\" is not a file.").arg(QDir::toNativeSeparators(input))};
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return OpenedFrameSource{nullptr, QStringLiteral("\"%1\" cannot be read: %2.")
                                              .arg(QDir::toNativeSeparators(input),
                                                   file.errorString())};
    // By content, not by name: a TIFF goes to libtiff whatever it is called.
    if (looksLikeTiff(file.read(4)))
        return openTiffFrameSource(input, colour);
    return openQtImageFrameSource(input, colour);
}
