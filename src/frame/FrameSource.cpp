/*
 * Supplies the base class's fallback reads and picks the reader for an input's format. The default
 * readInto reads a new frame and moves it into the caller's, so it reuses no memory, and the
 * default readRowBand always refuses. openFrameSource given text first turns it into a FrameInput.
 * TIFF, FITS, HDF5 and CBF inputs go to their own openers; any other file must exist, be a regular
 * file and open for reading before Qt's image reader gets it.
 */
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

// Reads a whole new frame through read() and replaces `frame` with it, so the samples `frame` held
// are dropped, not reused.
QString FrameSource::readInto(int index, Frame& frame) {
    FrameRead read = this->read(index);
    frame = std::move(read.frame);
    return read.error;
}

// Readers that support bands override this; the row count and the frame are not used, only the
// message.
QString FrameSource::readRowBand(int index, int, Frame&) {
    return QStringLiteral("\"%1\": frame %2 cannot be read a band of rows at a time.")
        .arg(name())
        .arg(index);
}

OpenedFrameSource openFrameSource(const QString& input, ColourImages colour) {
    return openFrameSource(inputOf(input), colour);
}

OpenedFrameSource openFrameSource(const FrameInput& input, ColourImages colour) {
    switch (input.format) {
    case InputFormat::Tiff:
        return openTiffFrameSource(input.file, colour);
    case InputFormat::Fits:
        return openFitsFrameSource(FitsInput{input.file, input.hdu});
    case InputFormat::Hdf5:
        // A dataset, or a group or file whose frames NeXus or the file's
        // contents point to.
        return openNexusFrameSource(input.file, input.dataset);
    case InputFormat::Cbf:
        return openCbfFrameSource(input.file);
    case InputFormat::Other:
        break;
    }
    // These checks give a message naming the exact problem: missing, a folder or other non-file,
    // or unreadable with the system's reason.
    const QString shown = QDir::toNativeSeparators(input.file);
    const QFileInfo info(input.file);
    if (!info.exists())
        return OpenedFrameSource{nullptr, QStringLiteral("\"%1\" does not exist.").arg(shown)};
    if (!info.isFile())
        return OpenedFrameSource{nullptr, QStringLiteral("\"%1\" is not a file.").arg(shown)};
    if (QFile file(input.file); !file.open(QIODevice::ReadOnly))
        return OpenedFrameSource{
            nullptr, QStringLiteral("\"%1\" cannot be read: %2.").arg(shown, file.errorString())};
    return openQtImageFrameSource(input.file, colour);
}

} // namespace rowshift
