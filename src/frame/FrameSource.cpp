#include "frame/FrameSource.h"

#include "frame/CbfFrameSource.h"
#include "frame/FitsFrameSource.h"
#include "frame/Hdf5FrameSource.h"
#include "frame/NexusData.h"
#include "frame/QtImageFrameSource.h"
#include "frame/TiffFrameSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace rowshift {

QString FrameSource::readInto(int index, Frame& frame) {
    FrameRead read = this->read(index);
    frame = std::move(read.frame);
    return read.error;
}

QString FrameSource::readRowBand(int index, int, Frame&) {
    return QStringLiteral("\"%1\": frame %2 cannot be read a band of rows at a time.")
        .arg(name())
        .arg(index);
}

OpenedFrameSource openFrameSource(const QString& input, ColourImages colour) {
    const QFileInfo info(input);
    // A file that exists under the whole name is that file, colon or not.
    if (!info.exists()) {
        if (const auto dataset = hdf5Input(input))
            return openNexusFrameSource(dataset->file, dataset->dataset);
        if (const auto image = fitsInput(input))
            return openFitsFrameSource(*image);
        return OpenedFrameSource{
            nullptr, QStringLiteral("\"%1\" does not exist.").arg(QDir::toNativeSeparators(input))};
    }
    if (!info.isFile())
        return OpenedFrameSource{
            nullptr, QStringLiteral("\"%1\" is not a file.").arg(QDir::toNativeSeparators(input))};
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return OpenedFrameSource{nullptr,
                                 QStringLiteral("\"%1\" cannot be read: %2.")
                                     .arg(QDir::toNativeSeparators(input), file.errorString())};
    // By content, not by name: a TIFF goes to libtiff whatever it is called.
    const QByteArray start = file.read(8);
    if (looksLikeTiff(start.left(4)))
        return openTiffFrameSource(input, colour);
    // An HDF5 file named alone: its NeXus default, or its only frames. A
    // file named as HDF5 that is not is refused as such.
    if (hdf5FileInput(input))
        return openNexusFrameSource(input);
    if (looksLikeCbf(start) || input.endsWith(QStringLiteral(".cbf"), Qt::CaseInsensitive))
        return openCbfFrameSource(input);
    if (const auto image = fitsInput(input))
        return openFitsFrameSource(*image);
    return openQtImageFrameSource(input, colour);
}

} // namespace rowshift
