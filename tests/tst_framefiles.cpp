/*
 * Tests moving frames between memory and files: every sample type written as TIFF, and some as PNG
 * or BMP, reads back byte for byte, also after a zero shift, and a multi-page stack is read in any
 * order. Input names are split into file, format, HDF5 dataset or FITS HDU, with a file that
 * exists under the whole name taking precedence. TIFF fixtures are written straight through
 * libtiff by writeTiffFixture in strips or tiles, compressed, with predictors, big-endian and
 * multi-page, and all must read back and agree with reads in row bands. Damaged or unsupported
 * files must be refused with the file named, while StandardErrorCapture redirects descriptor 2 to
 * check that nothing was printed. Failed or abandoned writes must leave the old file unchanged and
 * no extra files in the folder.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "FileSizeLimit.h"
#include "RowBandChecks.h"
#include "frame/FrameInput.h"
#include "frame/FrameSource.h"
#include "frame/FrameWriter.h"
#include "frame/TiffFrameSource.h"
#include "imageops/FrameShift.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

using namespace rowshift;

// Declared as metatypes so that SampleType and InputFormat values can travel through QTest data
// columns.
Q_DECLARE_METATYPE(SampleType)
Q_DECLARE_METATYPE(InputFormat)

// Frames to and from files: every sample type and a multi-page stack come
// back exactly, TIFFs laid out in every way libtiff writes them are read,
// and what cannot be read is refused with the file named and nothing on
// standard error.

namespace {

// A frame whose samples reach both ends of its type's range (and NaN and
// infinities for float32), different in every pixel.
Frame patternFrame(SampleType type, int width, int height) {
    // visitSampleType passes a zero of the frame's sample type, so T is that type and samples<T>()
    // matches the frame.
    Frame frame(width, height, type);
    visitSampleType(type, [&](auto zero) {
        using T = decltype(zero);
        auto samples = frame.samples<T>();
        // The index times the constant wraps as unsigned arithmetic and is then converted to T, so
        // neighbouring samples differ.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = T(i * 2654435761u);
        samples[0] = std::numeric_limits<T>::lowest();
        samples[samples.size() - 1] = std::numeric_limits<T>::max();
        // For floating-point T this loop replaces every sample, the lowest and max values at both
        // ends included, with i * 0.37 - 100, and samples 1 to 3 then become NaN, minus infinity
        // and the smallest denormal; float frames therefore need at least four samples.
        if constexpr (std::is_floating_point_v<T>) {
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = T(double(i) * 0.37 - 100);
            samples[1] = std::numeric_limits<T>::quiet_NaN();
            samples[2] = -std::numeric_limits<T>::infinity();
            samples[3] = std::numeric_limits<T>::denorm_min();
        }
    });
    return frame;
}

// Opens the file and reads its single frame; a failed open returns the open error, and a file with
// any other frame count returns an error of the form "N frames" with an empty frame.
FrameRead readOnly(const QString& fileName, ColourImages colour = ColourImages::Refuse) {
    OpenedFrameSource opened = openFrameSource(fileName, colour);
    if (!opened.ok())
        return FrameRead{Frame(), opened.error};
    if (opened.source->frameCount() != 1)
        return FrameRead{Frame(), QStringLiteral("%1 frames").arg(opened.source->frameCount())};
    return opened.source->read(0);
}

// What a TIFF written by libtiff directly looks like; unset fields are left
// to libtiff's defaults.
struct TiffLayout {
    // Bits per sample; writeTiffFixture assumes a multiple of 8 when it sizes pixels in bytes.
    uint16_t bits = 16;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t samplesPerPixel = 1;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // With the default 3 rows per strip, a 23-row frame is written as 8 strips, the last holding 2
    // rows.
    uint32_t rowsPerStrip = 3;
    // 0 writes strips with rowsPerStrip; any other value writes square tiles of this many pixels a
    // side.
    uint32_t tileSize = 0; // tiled when not 0
    // Picks the "wb" (big-endian) or "wl" (little-endian) mode passed to TIFFOpen.
    bool bigEndian = false;
};

// Page `page` of a fixture: `data` with every byte raised by the page's
// number, so that no two pages are alike.
QByteArray pageData(const QByteArray& data, int page) {
    // Each byte is raised modulo 256 through quint8, so page 0 returns the data unchanged and page
    // 2 turns a byte of 255 into 1.
    QByteArray bytes = data;
    for (char& byte : bytes)
        byte = char(quint8(byte) + page);
    return bytes;
}

// Writes `pages` pages of `data` (width x height x samplesPerPixel samples
// of bits / 8 bytes; pageData() of each page) with libtiff itself, as
// another program would.
bool writeTiffFixture(const QString& fileName, const TiffLayout& layout, int width, int height,
                      const QByteArray& first, int pages = 1) {
    // In TIFFOpen's mode string, "w" writes a new file, and "b" or "l" picks big- or little-endian
    // byte order.
    TIFF* tiff = TIFFOpen(QFile::encodeName(fileName).constData(), layout.bigEndian ? "wb" : "wl");
    if (!tiff)
        return false;
    // Bytes of one pixel and of one row of the source data, which holds rows back to back with the
    // samples of a pixel together.
    const std::size_t pixelBytes = std::size_t(layout.bits / 8) * layout.samplesPerPixel;
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    bool ok = true;
    // Each page sets the same tags and ends with its own directory; the loop stops at the first
    // page that fails.
    for (int page = 0; page < pages && ok; ++page) {
        const QByteArray data = pageData(first, page);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samplesPerPixel);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, layout.format);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
        // Contiguous planar configuration keeps a pixel's samples together, as the row copies
        // below take them from the source data.
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, layout.orientation);
        if (layout.predictor)
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, layout.predictor);
        if (layout.tileSize) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileSize);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tileSize);
            // TIFFTileSize is asked only after the tile width and length are set, since the buffer
            // size depends on them and on the tags set before.
            QByteArray tile(qsizetype(TIFFTileSize(tiff)), 0);
            const std::size_t tileRowBytes = layout.tileSize * pixelBytes;
            // Tiles cover the frame from the top left; those reaching past the right or bottom
            // edge are zero-filled, and only the part inside the frame is copied: with width 37
            // and tiles of 16, the tile at left 32 takes min(16, 37 - 32) = 5 pixels a row.
            for (uint32_t top = 0; top < uint32_t(height); top += layout.tileSize) {
                for (uint32_t left = 0; left < uint32_t(width); left += layout.tileSize) {
                    tile.fill(0);
                    for (uint32_t y = top; y < std::min<uint32_t>(height, top + layout.tileSize);
                         ++y)
                        std::memcpy(tile.data() + (y - top) * tileRowBytes,
                                    data.constData() + y * rowBytes + left * pixelBytes,
                                    std::min<std::size_t>(layout.tileSize, width - left) *
                                        pixelBytes);
                    // Once ok is false the remaining TIFFWriteTile calls are skipped, though the
                    // loops still run to their end.
                    ok = ok && TIFFWriteTile(tiff, tile.data(), left, top, 0, 0) >= 0;
                }
            }
        } else {
            // The strip height is set before any scanline is written; rows go in order from 0, and
            // TIFFWriteScanline returns 1 for each row written.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
            QByteArray row(qsizetype(rowBytes), 0);
            for (int y = 0; y < height && ok; ++y) {
                std::memcpy(row.data(), data.constData() + y * rowBytes, rowBytes);
                ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
            }
        }
        // TIFFWriteDirectory closes this page, so the next loop pass sets its tags on a new one.
        ok = ok && TIFFWriteDirectory(tiff) == 1;
    }
    // The file is closed on failure as well as on success.
    TIFFClose(tiff);
    return ok;
}

// Makes the first page of a little-endian classic TIFF claim 40000 rows.
bool claimLarger(const QString& fileName) {
    // Reads the classic TIFF layout in little-endian order: the first directory's offset sits at
    // byte 4, the directory starts with a 2-byte entry count, and each 12-byte entry holds tag,
    // type, count and then the value at byte 8.
    QByteArray bytes = contentsOf(fileName);
    const auto at = [&](qsizetype offset, int size) {
        quint32 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | quint8(bytes[offset + i]);
        return value;
    };
    const qsizetype directory = at(4, 4);
    for (quint32 entry = 0; entry < at(directory, 2); ++entry) {
        const qsizetype field = directory + 2 + 12 * entry;
        if (at(field, 2) == TIFFTAG_IMAGELENGTH) {
            const quint32 rows = 40000;
            for (int i = 0; i < 4; ++i)
                bytes[field + 8 + i] = char(i < 2 || at(field + 2, 2) != 3 ? rows >> (8 * i) : 0);
            // Only the row count changes, so the strips' byte counts stay as written and the
            // header now promises more data than the file holds.
            writePlainly(fileName, bytes);
            return true;
        }
    }
    // No image-length entry in the first directory: the file is left as it was.
    return false;
}

// Copies the frame's raw bytes into a QByteArray so QCOMPARE can match frames byte for byte and
// print them when they differ.
QByteArray bytesOf(const Frame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.bytes().data()),
                      qsizetype(frame.bytes().size()));
}

// Whatever reaches file descriptor 2 while it lives.
class StandardErrorCapture {
public:
    // stderr is flushed before descriptor 2 is redirected so that earlier buffered output is not
    // caught; dup keeps the old descriptor so restore can put it back.
    StandardErrorCapture() {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(m_file.handle(), 2);
    }
    ~StandardErrorCapture() { restore(); }
    // Restores descriptor 2 first, so nothing written afterwards lands in the file, and then reads
    // everything the file caught from its start.
    QByteArray text() {
        restore();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    // m_saved set to -1 makes a second restore, such as the destructor's after text(), do nothing.
    void restore() {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

QStringList filesIn(const QTemporaryDir& folder) {
    // Hidden files are listed too, so a hidden file left behind by a write is also counted.
    return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
}

} // namespace

// Each private slot is one test; the _data slots fill the rows that the slot of the same name runs
// with.
class FrameFilesTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<QString>("format");
        // TIFF rows cover all five sample types; PNG only uint8 and uint16, BMP only uint8.
        for (SampleType type : {SampleType::UInt8, SampleType::UInt16, SampleType::Int32,
                                SampleType::UInt32, SampleType::Float32})
            QTest::addRow("TIFF %s", sampleTypeName(type)) << type << QStringLiteral("tif");
        QTest::newRow("PNG uint8") << SampleType::UInt8 << QStringLiteral("png");
        QTest::newRow("PNG uint16") << SampleType::UInt16 << QStringLiteral("png");
        QTest::newRow("BMP uint8") << SampleType::UInt8 << QStringLiteral("bmp");
    }
    // Read, shifted by nothing, written and read again: the same samples.
    void roundTrip() {
        QFETCH(SampleType, type);
        QFETCH(QString, format);
        QTemporaryDir folder;
        const Frame frame = patternFrame(type, 37, 23);
        const QString first = folder.filePath(QStringLiteral("first.") + format);
        const QString second = folder.filePath(QStringLiteral("second.") + format);
        // Both writers return an empty QString on success, which the comparisons below test for; a
        // TIFF gets a one-frame span.
        const auto write = [&](const QString& fileName, const Frame& f) {
            return format == QLatin1String("tif")
                       ? writeTiffFrames(fileName, std::span(&f, 1))
                       : writeImageFrame(fileName, f, qPrintable(format));
        };
        QCOMPARE(write(first, frame), QString());
        const FrameRead read = readOnly(first);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.frame.type(), type);
        QCOMPARE(bytesOf(read.frame), bytesOf(frame));

        // One shift of 0 for each row; both shift kinds must then give back the original bytes,
        // NaN and infinities in float frames included.
        const std::vector<double> zeros(std::size_t(frame.height()), 0.0);
        for (ShiftKind kind : {ShiftKind::Whole, ShiftKind::Linear}) {
            QCOMPARE(write(second, shiftedFrame(read.frame, zeros, {kind, 0})), QString());
            const FrameRead again = readOnly(second);
            QVERIFY2(again.ok(), qPrintable(again.error));
            QCOMPARE(bytesOf(again.frame), bytesOf(frame));
        }
        // Only first and second may be in the folder after the writes.
        QCOMPARE(filesIn(folder).size(), 2); // no temporary file left
    }

    // Which frames an input names, as the user writes it: a file that exists
    // under the whole name is that file, colons and brackets or not; else
    // "FILE.h5:/dataset" and "FILE.fits[N]" name a part of FILE.
    void inputsAsWritten_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("file");
        QTest::addColumn<InputFormat>("format");
        QTest::addColumn<QString>("dataset");
        // The HDU is optional; value_or(-1) lets -1 stand for none in the table.
        QTest::addColumn<int>("hdu"); // -1: none
        QTest::newRow("a TIFF") << "a.tif"
                                << "a.tif" << InputFormat::Tiff << "" << -1;
        QTest::newRow("a TIFF by its contents") << "frame.png"
                                                << "frame.png" << InputFormat::Tiff << "" << -1;
        QTest::newRow("a drive letter and backslashes")
            << "C:\\data\\a.tif"
            << "C:\\data\\a.tif" << InputFormat::Tiff << "" << -1;
        QTest::newRow("a colon in the name") << "run:3.tif"
                                             << "run:3.tif" << InputFormat::Tiff << "" << -1;
        QTest::newRow("a name with \".h5:\" in it")
            << "scan.h5:x"
            << "scan.h5:x" << InputFormat::Other << "" << -1;
        QTest::newRow("an HDF5 dataset") << "scan.h5:/entry/data"
                                         << "scan.h5" << InputFormat::Hdf5 << "/entry/data" << -1;
        QTest::newRow("a FITS file") << "image.fits"
                                     << "image.fits" << InputFormat::Fits << "" << -1;
        QTest::newRow("an HDU of a FITS file") << "image.fits[2]"
                                               << "image.fits" << InputFormat::Fits << "" << 2;
        QTest::newRow("brackets in a name that is there")
            << "image.fits[1]"
            << "image.fits[1]" << InputFormat::Other << "" << -1;
        QTest::newRow("an HDU of a file that is no FITS")
            << "a.tif[1]"
            << "a.tif[1]" << InputFormat::Other << "" << -1;
        QTest::newRow("a file that is not there") << "gone.tif"
                                                  << "gone.tif" << InputFormat::Other << "" << -1;
        QTest::newRow("an image for Qt") << "picture.png"
                                         << "picture.png" << InputFormat::Other << "" << -1;
    }
    void inputsAsWritten() {
        QFETCH(QString, input);
        QFETCH(QString, file);
        QFETCH(InputFormat, format);
        QFETCH(QString, dataset);
        QFETCH(int, hdu);
        QTemporaryDir folder;
        const std::vector<Frame> page = {patternFrame(SampleType::UInt16, 4, 3)};
        // These names all exist as TIFFs, so a colon, backslashes or a .png ending in the name
        // must not keep them from being read as TIFFs by their contents.
        for (const char* name : {"a.tif", "frame.png", "C:\\data\\a.tif", "run:3.tif"})
            QCOMPARE(writeTiffFrames(folder.filePath(QLatin1String(name)), page), QString());
        // One 2880-byte FITS header block: a SIMPLE = T card padded with spaces, enough for
        // image.fits to be taken as FITS.
        QByteArray fitsHeader = "SIMPLE  =                    T";
        fitsHeader.append(2880 - fitsHeader.size(), ' ');
        writePlainly(folder.filePath(QStringLiteral("image.fits")), fitsHeader);
        // These two exist under their whole names, brackets and colon included, so they must be
        // taken as plain files, not as an HDU or dataset.
        writePlainly(folder.filePath(QStringLiteral("image.fits[1]")), "not a FITS file");
        writePlainly(folder.filePath(QStringLiteral("scan.h5:x")), "a name with a colon");
        QImage(2, 2, QImage::Format_Grayscale8)
            .save(folder.filePath(QStringLiteral("picture.png")));

        // inputOf keeps the name as given in name; file, format, dataset and HDU come from how it
        // is split.
        const FrameInput named = inputOf(folder.filePath(input));
        QCOMPARE(named.name, folder.filePath(input));
        QCOMPARE(named.file, folder.filePath(file));
        QCOMPARE(named.format, format);
        QCOMPARE(named.dataset, dataset);
        QCOMPARE(named.hdu.value_or(-1), hdu);
    }

    // Pages of different sizes and types, read in order and out of it.
    void multiPageTiff() {
        QTemporaryDir folder;
        const QString fileName = folder.filePath(QStringLiteral("stack.tif"));
        // Four pages of different types and sizes, one of them 1 x 1.
        const std::vector<Frame> pages = {
            patternFrame(SampleType::UInt16, 20, 10), patternFrame(SampleType::Float32, 5, 7),
            patternFrame(SampleType::UInt8, 1, 1), patternFrame(SampleType::Int32, 300, 4)};
        QCOMPARE(writeTiffFrames(fileName, pages), QString());
        OpenedFrameSource opened = openFrameSource(fileName);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QCOMPARE(opened.source->frameCount(), 4);
        // Pages are read in order and then again out of order, so each read must find its page
        // afresh rather than continue from the last.
        for (int index : {0, 1, 2, 3, 2, 0, 3}) {
            const FrameRead read = opened.source->read(index);
            QVERIFY2(read.ok(), qPrintable(read.error));
            QCOMPARE(read.frame.type(), pages[std::size_t(index)].type());
            QCOMPARE(read.frame.width(), pages[std::size_t(index)].width());
            QCOMPARE(bytesOf(read.frame), bytesOf(pages[std::size_t(index)]));
        }
        // The error counts pages from 1: index 4 is reported as page 5.
        QVERIFY(opened.source->read(4).error.contains(QLatin1String("no page 5")));
        // Pages unlike one another are read whole, never in bands.
        QVERIFY(!opened.source->shapeOfRowBands());
    }

    // TIFFs as other programs write them.
    void tiffLayouts_data() {
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("predictor");
        QTest::addColumn<int>("tileSize");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<int>("pages");
        QTest::newRow("uint16 strips of 3 rows, big-endian")
            << SampleType::UInt16 << int(COMPRESSION_NONE) << 0 << 0 << true << 1;
        QTest::newRow("float32 deflate, floating-point predictor")
            << SampleType::Float32 << int(COMPRESSION_ADOBE_DEFLATE) << int(PREDICTOR_FLOATINGPOINT)
            << 0 << false << 1;
        QTest::newRow("int32 LZW, horizontal predictor, big-endian")
            << SampleType::Int32 << int(COMPRESSION_LZW) << int(PREDICTOR_HORIZONTAL) << 0 << true
            << 1;
        QTest::newRow("uint32 tiles of 16 with edges, big-endian")
            << SampleType::UInt32 << int(COMPRESSION_NONE) << 0 << 16 << true << 1;
        QTest::newRow("uint8 deflate tiles, 3 pages")
            << SampleType::UInt8 << int(COMPRESSION_ADOBE_DEFLATE) << 0 << 32 << false << 3;
        QTest::newRow("uint16 packbits, 5 pages")
            << SampleType::UInt16 << int(COMPRESSION_PACKBITS) << 0 << 0 << false << 5;
        QTest::newRow("uint16 one strip a page, 2 pages")
            << SampleType::UInt16 << int(COMPRESSION_NONE) << 0 << -1 << false << 2;
        QTest::newRow("float32 deflate, one strip a page, 3 pages")
            << SampleType::Float32 << int(COMPRESSION_ADOBE_DEFLATE) << 0 << -1 << false << 3;
    }
    void tiffLayouts() {
        QFETCH(SampleType, type);
        QFETCH(int, compression);
        QFETCH(int, predictor);
        QFETCH(int, tileSize);
        QFETCH(bool, bigEndian);
        QFETCH(int, pages);
        QTemporaryDir folder;
        const QString fileName = folder.filePath(QStringLiteral("other.tif"));
        const Frame frame = patternFrame(type, 37, 23);
        TiffLayout layout;
        // Bits and sample format follow the type: IEEE float for float32, signed for int32,
        // unsigned for the rest.
        layout.bits = uint16_t(8 * sampleSize(type));
        layout.format = type == SampleType::Float32 ? SAMPLEFORMAT_IEEEFP
                        : type == SampleType::Int32 ? SAMPLEFORMAT_INT
                                                    : SAMPLEFORMAT_UINT;
        layout.compression = uint16_t(compression);
        layout.predictor = uint16_t(predictor);
        // A table size of -1 means strips, not tiles: tiles are turned off and 23 rows per strip
        // put the whole 23-row frame in one strip.
        layout.tileSize = uint32_t(std::max(0, tileSize));
        if (tileSize < 0) // one strip
            layout.rowsPerStrip = 23;
        layout.bigEndian = bigEndian;
        // The fixture holds the frame's bytes as they lie in memory; page n holds them raised by
        // n, which the reads below expect.
        QVERIFY(writeTiffFixture(fileName, layout, 37, 23, bytesOf(frame), pages));

        OpenedFrameSource opened = openFrameSource(fileName);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QCOMPARE(opened.source->frameCount(), pages);
        for (int page = 0; page < pages; ++page) {
            const FrameRead read = opened.source->read(page);
            QVERIFY2(read.ok(), qPrintable(read.error));
            QCOMPARE(read.frame.type(), type);
            QCOMPARE(bytesOf(read.frame), pageData(bytesOf(frame), page));
        }
        // Bands of rows, as the spectrum reads them: the frames' very bytes,
        // from strips and tiles that reach over their edges.
        QCOMPARE(rowBandsDifferFromFrames(*opened.source), QString());
    }

    // Each refused with the file named and the reason, and nothing from
    // libtiff or Qt on standard error.
    void unsupportedIsRefused_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("64-bit floats")
            << QByteArray("float64") << "64-bit floating-point samples are not supported";
        QTest::newRow("16-bit signed")
            << QByteArray("int16") << "16-bit signed integer samples are not supported";
        QTest::newRow("RGB") << QByteArray("rgb") << "3 samples per pixel (a colour image)";
        QTest::newRow("bottom-left orientation")
            << QByteArray("orientation") << "orientation 4 is not supported";
        QTest::newRow("larger than the limit") << QByteArray("large") << "are not read";
        QTest::newRow("cut short") << QByteArray("cut") << "could not be read";
        QTest::newRow("header claims more than the file") << QByteArray("claims") << "is cut short";
        QTest::newRow("TIFF signature, then nothing")
            << QByteArray("signature") << "could not be read as a TIFF";
        QTest::newRow("broken PNG") << QByteArray("png") << "is a damaged PNG";
        QTest::newRow("colour PNG") << QByteArray("colourpng") << "is a colour image";
        QTest::newRow("missing") << QByteArray("missing") << "does not exist";
    }
    void unsupportedIsRefused() {
        QFETCH(QByteArray, kind);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QString fileName = folder.filePath(QStringLiteral("bad.tif"));
        const int width = 37, height = 23;
        TiffLayout layout;
        // 37 x 23 pixels of 8 bytes x 3 is enough for the largest pixel written here, 64-bit
        // samples or three 8-bit samples.
        QByteArray data(width * height * 8 * 3, 'x');
        std::size_t maxSamples = MaxFrameSamples;
        if (kind == "float64") {
            layout.bits = 64;
            layout.format = SAMPLEFORMAT_IEEEFP;
        } else if (kind == "int16") {
            layout.format = SAMPLEFORMAT_INT;
        } else if (kind == "rgb") {
            layout.bits = 8;
            layout.samplesPerPixel = 3;
            layout.photometric = PHOTOMETRIC_RGB;
        } else if (kind == "orientation") {
            layout.orientation = ORIENTATION_BOTLEFT;
        } else if (kind == "large") {
            // 37 x 23 = 851 samples exceed this limit of 100, which is passed to
            // openTiffFrameSource below.
            maxSamples = 100;
        } else if (kind == "cut") {
            layout.compression = COMPRESSION_ADOBE_DEFLATE;
        } else if (kind == "claims") {
            // The largest row count per strip puts the whole frame in one strip, which claimLarger
            // then makes claim 40000 rows.
            layout.rowsPerStrip = std::numeric_limits<uint32_t>::max(); // one strip
        }
        // Only TIFF kinds get a fixture; the PNG, signature and missing cases make their own file
        // or none.
        if (kind != "png" && kind != "colourpng" && kind != "signature" && kind != "missing")
            QVERIFY(writeTiffFixture(fileName, layout, width, height, data));
        if (kind == "cut") { // compressed data damaged after the header
            QByteArray bytes = contentsOf(fileName);
            // The 32 bytes right after the 8-byte header are set to 0xff in the deflate-compressed
            // file.
            bytes.replace(8, 32, QByteArray(32, '\xff'));
            writePlainly(fileName, bytes);
        } else if (kind == "claims") {
            QVERIFY(claimLarger(fileName));
        } else if (kind == "signature") {
            // An 8-byte little-endian TIFF header pointing at a directory at byte 8, followed by
            // just two 0xff bytes, which as an entry count would be 65535 with no entries behind
            // them.
            writePlainly(fileName, QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(2, '\xff'));
        } else if (kind == "png") {
            fileName = folder.filePath(QStringLiteral("bad.png"));
            QImage image(8, 8, QImage::Format_Grayscale8);
            image.fill(7);
            QVERIFY(image.save(fileName));
            QByteArray bytes = contentsOf(fileName);
            // The PNG loses its last 30 bytes and has byte 40 flipped with 0x55.
            bytes.truncate(bytes.size() - 30);
            bytes[40] = char(bytes[40] ^ 0x55);
            writePlainly(fileName, bytes);
        } else if (kind == "colourpng") {
            fileName = folder.filePath(QStringLiteral("colour.png"));
            QImage image(8, 8, QImage::Format_RGB32);
            image.fill(qRgb(200, 10, 10));
            QVERIFY(image.save(fileName));
        } else if (kind == "missing") {
            fileName = folder.filePath(QStringLiteral("nothing.tif"));
        }

        // Capture starts before the open so that anything libtiff or Qt prints while opening or
        // reading is caught; the inner block ends the source before text() is read.
        StandardErrorCapture standardError;
        QString error;
        {
            OpenedFrameSource opened =
                kind == "large" ? openTiffFrameSource(fileName, ColourImages::Refuse, maxSamples)
                                : openFrameSource(fileName);
            error = opened.error;
            if (opened.ok()) {
                const FrameRead read = opened.source->read(0);
                error = read.error;
            }
        }
        const QByteArray printed = standardError.text();
        QVERIFY2(!error.isEmpty(), "accepted");
        // The message must contain the path in native separators.
        QVERIFY2(error.contains(QDir::toNativeSeparators(fileName)), qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(printed.isEmpty(), printed.constData());
    }

    // Colour as its grey level when asked: through libtiff for a TIFF, Qt
    // for other images; a 24-bit BMP of grey pixels is grey anyway.
    void colourAsGrey() {
        QTemporaryDir folder;
        const QString tiff = folder.filePath(QStringLiteral("rgb.tif"));
        TiffLayout layout;
        layout.bits = 8;
        layout.samplesPerPixel = 3;
        layout.photometric = PHOTOMETRIC_RGB;
        QByteArray rgb;
        // Bytes 0, 20, 40, ... make pixel i (r, g, b) = (60i, 60i + 20, 60i + 40); pixel 1 is (60,
        // 80, 100), and its expected grey is qGray of those.
        for (int i = 0; i < 4 * 3; ++i)
            rgb += char(i * 20);
        QVERIFY(writeTiffFixture(tiff, layout, 2, 2, rgb));
        const FrameRead read = readOnly(tiff, ColourImages::Grey);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.frame.type(), SampleType::UInt8);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(read.frame.samples<std::uint8_t>()[std::size_t(i)]),
                     qGray(i * 60, i * 60 + 20, i * 60 + 40));

        const QString png = folder.filePath(QStringLiteral("colour.png"));
        QImage image(3, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, qRgb(200, 10, 10));
        image.setPixel(1, 0, qRgb(0, 0, 255));
        image.setPixel(2, 0, qRgb(9, 9, 9));
        QVERIFY(image.save(png));
        const FrameRead grey = readOnly(png, ColourImages::Grey);
        QVERIFY2(grey.ok(), qPrintable(grey.error));
        // Equal channels give their own level: qGray(9, 9, 9) = (9 * 11 + 9 * 16 + 9 * 5) / 32 =
        // 9.
        const char levels[] = {char(qGray(200, 10, 10)), char(qGray(0, 0, 255)), char(9)};
        const QByteArray greyLevels(levels, 3);
        QCOMPARE(bytesOf(grey.frame), greyLevels);

        // Read with colour refused, this 24-bit BMP must still come back as a uint8 frame 512
        // pixels wide.
        const FrameRead bmp = readOnly(QFINDTESTDATA("../examples/parabola-24bit.bmp"));
        QVERIFY2(bmp.ok(), qPrintable(bmp.error));
        QCOMPARE(bmp.frame.type(), SampleType::UInt8);
        QCOMPARE(bmp.frame.width(), 512);
    }

    // A write that cannot finish leaves the old file as it was and no
    // temporary file behind.
    void failedWritesLeaveNothing() {
        QTemporaryDir folder;
        const QString fileName = folder.filePath(QStringLiteral("out.tif"));
        writePlainly(fileName, "old");
        // Three 200 x 100 uint16 frames hold 3 x 40000 = 120000 sample bytes, more than the 50000
        // given to FileSizeLimit below.
        const std::vector<Frame> frames(3, patternFrame(SampleType::UInt16, 200, 100));
        {
            FileSizeLimit limit(50'000);
            // The limit must be in force, so that the write below fails; the limit ends with the
            // block.
            QVERIFY(limit.active());
            const QString error = writeTiffFrames(fileName, frames);
            QVERIFY2(error.contains(QDir::toNativeSeparators(fileName)), qPrintable(error));
        }
        QCOMPARE(contentsOf(fileName), QByteArray("old"));
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("out.tif")});

        { // given up before commit
            QString error;
            // The writer is opened and given one frame but never committed; its destruction at the
            // end of the block must leave the old file and no temporary file.
            auto writer = TiffFrameWriter::open(fileName, error);
            QVERIFY(writer);
            QCOMPARE(writer->addFrame(frames[0]), QString());
        }
        QCOMPARE(contentsOf(fileName), QByteArray("old"));
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("out.tif")});

        // Writing no frames, writing to a folder, writing into a missing folder and writing a
        // float32 frame as PNG must each return an error.
        QVERIFY(!writeTiffFrames(fileName, {}).isEmpty());
        QVERIFY(!writeTiffFrames(folder.path(), frames).isEmpty());
        QVERIFY(!writeTiffFrames(folder.filePath(QStringLiteral("no/such.tif")), frames).isEmpty());
        QVERIFY(!writeImageFrame(folder.filePath(QStringLiteral("f.png")),
                                 patternFrame(SampleType::Float32, 4, 4), "png")
                     .isEmpty());
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("out.tif")});
        QCOMPARE(contentsOf(fileName), QByteArray("old"));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included at the end, which the line
// after this does.
ROWSHIFT_TEST_MAIN(FrameFilesTest)
#include "tst_framefiles.moc"
