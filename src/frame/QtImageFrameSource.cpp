/*
 * Reads an image through Qt's plugins as one frame. Opening only asks QImageReader whether it can
 * read the file. read(0) first checks a PNG's chunks, then decodes with loadImageKeepingFormat
 * while a QtMessageCapture keeps Qt's warnings off standard error. 8- and 16-bit grey images are
 * copied row by row; grey images of other formats, and colour images when allowed, go through
 * greyLevels().
 */
#include "frame/QtImageFrameSource.h"

#include "frame/GreyLevels.h"
#include "frame/PngChunks.h"
#include "frame/QtMessageCapture.h"
#include "io/ImageFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <cstring>

namespace rowshift {

namespace {

// 2^30 bytes: larger files skip the PNG chunk check.
constexpr qint64 MaxCheckedBytes = qint64(1) << 30;

QString shown(const QString& fileName) {
    return QDir::toNativeSeparators(fileName);
}

// Only rowBytes are copied from each scanline, because QImage pads its scanlines to 4 bytes. A
// 3-pixel uint8 row has 4 bytes in the image and 3 in the frame.
template <class T> Frame copiedFrame(const QImage& image, SampleType type) {
    Frame frame(image.width(), image.height(), type);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.row<T>(y).data(), image.constScanLine(y), frame.rowBytes());
    return frame;
}

class QtImageFrameSource final : public FrameSource {
public:
    QtImageFrameSource(QString fileName, ColourImages colour)
        : m_fileName(std::move(fileName)), m_colour(colour) {}

    QString name() const override { return m_fileName; }
    int frameCount() const override { return 1; }
    FrameRead read(int index) override {
        FrameRead result;
        if (index != 0) {
            // Frames are named from 1, so asking for index 1 reports "no frame 2".
            result.error = QStringLiteral("\"%1\" holds one frame; there is no frame %2.")
                               .arg(shown(m_fileName))
                               .arg(index + 1);
            return result;
        }
        if (QString damage = damagedPng(); !damage.isEmpty()) {
            result.error = damage;
            return result;
        }
        // Lives until read() returns, so warnings from decoding stay out of standard error.
        QtMessageCapture qtMessages;
        const LoadedImage loaded = loadImageKeepingFormat(m_fileName);
        if (!loaded.ok()) {
            result.error = loaded.error;
            return result;
        }
        const QImage& image = loaded.image;
        // The two grey formats come first: their samples are copied unchanged.
        if (image.format() == QImage::Format_Grayscale8)
            result.frame = copiedFrame<std::uint8_t>(image, SampleType::UInt8);
        else if (image.format() == QImage::Format_Grayscale16)
            result.frame = copiedFrame<std::uint16_t>(image, SampleType::UInt16);
        else if (image.allGray() || m_colour == ColourImages::Grey)
            result.frame = greyLevels(image);
        else
            result.error = QStringLiteral("\"%1\" is a colour image; frames hold one grey sample "
                                          "per pixel.")
                               .arg(shown(m_fileName));
        return result;
    }

private:
    QString damagedPng() const {
        QFile file(m_fileName);
        // A PNG too large to hold in memory twice is left to Qt alone.
        if (!file.open(QIODevice::ReadOnly) || file.size() > MaxCheckedBytes ||
            !looksLikePng(file.peek(8)))
            return {};
        const QString damage = pngDamage(file.readAll());
        return damage.isEmpty()
                   ? QString()
                   : QStringLiteral("\"%1\" is a damaged PNG: %2.").arg(shown(m_fileName), damage);
    }

    QString m_fileName;
    ColourImages m_colour;
};

} // namespace

OpenedFrameSource openQtImageFrameSource(const QString& fileName, ColourImages colour) {
    // Only a quick look here: the image is decoded when its frame is read.
    QtMessageCapture qtMessages;
    QImageReader reader(fileName);
    if (!reader.canRead())
        return OpenedFrameSource{nullptr,
                                 QStringLiteral("\"%1\" is not an image that can be read (%2).")
                                     .arg(shown(fileName), reader.errorString())};
    return OpenedFrameSource{std::make_unique<QtImageFrameSource>(fileName, colour), QString()};
}

} // namespace rowshift
