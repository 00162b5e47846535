/*
 * Tests the image file layer: loading any readable picture as an RGB32 image, placing a loaded
 * picture on the canvas, and saving the canvas as a 24-bit BMP. Each case writes its input into
 * its own QTemporaryDir, so nothing outlives the test function. Loads are checked through the
 * LoadedImage result, which holds either an image or an error text. Saves are checked through the
 * returned string, which is empty on success. They are also checked through the raw header bytes,
 * read at the standard little-endian BMP offsets.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "BmpFixtures.h"
#include "CanvasFixtures.h"

#include "canvas/Canvas.h"
#include "io/ImageFiles.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

using namespace rowshift;

namespace {

// Reads the signed little-endian 32-bit header field that starts at byte offset. The caller must
// keep offset + 4 within the array, because nothing here checks it.
qint32 field32(const QByteArray& bytes, int offset) {
    return qFromLittleEndian<qint32>(bytes.constData() + offset);
}

// Every one of the 256 palette entries is a different colour, so a loader that mixes up indices
// would change pixels. Pixel (10, 4), for example, gets index (50 + 12) % 256 = 62.
QImage greyPalettePicture() {
    QImage image(64, 48, QImage::Format_Indexed8);
    QList<QRgb> palette;
    for (int k = 0; k < 256; ++k)
        palette.append(qRgb(k, 255 - k, k / 2));
    image.setColorTable(palette);
    for (int row = 0; row < image.height(); ++row) {
        for (int column = 0; column < image.width(); ++column)
            image.setPixel(column, row, uint((column * 5 + row * 3) % 256));
    }
    return image;
}

// The largest value is 63 * 1000 + 47 * 7 = 63329, so no word wraps. Most values need more than 8
// bits, so the loader must reduce real 16-bit data.
QImage grey16Picture() {
    QImage image(64, 48, QImage::Format_Grayscale16);
    for (int row = 0; row < image.height(); ++row) {
        auto* words = reinterpret_cast<quint16*>(image.scanLine(row));
        for (int column = 0; column < image.width(); ++column)
            words[column] = quint16(column * 1000 + row * 7);
    }
    return image;
}

// Half the pixels fully transparent, the rest half so: their colour is data
// all the same.
QImage withSomeTransparency(const QImage& picture) {
    // Even columns get alpha 0x80 and odd ones alpha 0, while the RGB bits are kept. The expected
    // image is the source converted to RGB32, so the loader must not blend or drop the colour
    // under low alpha.
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int row = 0; row < image.height(); ++row) {
        auto* words = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < image.width(); ++column)
            words[column] = (words[column] & 0xffffffu) | ((column % 2 ? 0u : 0x80u) << 24);
    }
    return image;
}

} // namespace

class ImageFilesTest : public QObject {
    Q_OBJECT
private slots:
    // Only rows marked lossless compare pixels, so the JPEG row checks format and size alone. The
    // last row stores PNG bytes under a .bmp name, and the load must still succeed.
    void loadsEveryFormatAsRgb32_data() {
        QTest::addColumn<QImage>("source");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("lossless");
        const QImage colour = patternedPicture(100, 70);
        QTest::newRow("24-bit BMP") << colour.convertToFormat(QImage::Format_RGB888)
                                    << QByteArray("bmp") << "a.bmp" << true;
        QTest::newRow("8-bit palette BMP")
            << greyPalettePicture() << QByteArray("bmp") << "b.bmp" << true;
        QTest::newRow("1-bit BMP")
            << colour.convertToFormat(QImage::Format_Mono) << QByteArray("bmp") << "c.bmp" << true;
        QTest::newRow("PNG with alpha keeps colour")
            << withSomeTransparency(colour) << QByteArray("png") << "d.png" << true;
        QTest::newRow("16-bit grey PNG") << grey16Picture() << QByteArray("png") << "e.png" << true;
        QTest::newRow("16-bit grey TIFF")
            << grey16Picture() << QByteArray("tiff") << "f.tif" << true;
        QTest::newRow("JPEG") << colour << QByteArray("jpeg") << "g.jpg" << false;
        QTest::newRow("PNG named .bmp") << colour << QByteArray("png") << "h.bmp" << true;
    }
    // Whatever the stored depth, palette or alpha, the loaded image must be RGB32 with the
    // source's size.
    void loadsEveryFormatAsRgb32() {
        QFETCH(QImage, source);
        QFETCH(QByteArray, format);
        QFETCH(QString, fileName);
        QFETCH(bool, lossless);
        QTemporaryDir folder;
        const QString name = folder.filePath(fileName);
        QImageWriter writer(name, format);
        QVERIFY2(writer.write(source), qPrintable(writer.errorString()));

        const LoadedImage loaded = loadImage(name);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));
        QCOMPARE(loaded.image.format(), QImage::Format_RGB32);
        QCOMPARE(loaded.image.size(), source.size());
        if (lossless)
            QCOMPARE(loaded.image, source.convertToFormat(QImage::Format_RGB32));
    }

    // A 256 x 256 picture goes into the top-left of the 512 x 512 canvas. The canvas is then saved
    // and read back.
    void smallPictureFillsTopLeftAndSavesFullCanvas() {
        QTemporaryDir folder;
        const QString input = folder.filePath(QStringLiteral("small.bmp"));
        const QImage small = patternedPicture(256, 256);
        QVERIFY(small.save(input, "bmp"));
        const LoadedImage loaded = loadImage(input);
        QVERIFY2(loaded.ok(), qPrintable(loaded.error));

        Canvas canvas;
        setUpAsLoaded(canvas, loaded.image);
        const QImage layer = canvas.image();
        QCOMPARE(layer.copy(0, 0, 256, 256), small);
        // These two copies cover the right strip (256 wide, full height) and the bottom strip
        // (full width, 256 tall). Together they check that every pixel outside the picture is
        // opaque white.
        QCOMPARE(layer.copy(256, 0, 256, 512), filledPicture(0xffffffffu, 256, 512));
        QCOMPARE(layer.copy(0, 256, 512, 256), filledPicture(0xffffffffu, 512, 256));

        const QString output = folder.filePath(QStringLiteral("saved.bmp"));
        QCOMPARE(saveImage(layer, output), QString());
        const QByteArray bytes = contentsOf(output);
        // The 54 header bytes come before 512 rows of 512 * 3 = 1536 bytes. 1536 is a multiple of
        // 4, so no row padding is added.
        QCOMPARE(bytes.size(), 54 + 512 * 512 * 3);
        QVERIFY(bytes.startsWith("BM"));
        // Width sits at offset 18, height at 22 and bits per pixel at 28.
        QCOMPARE(field32(bytes, 18), 512);
        QCOMPARE(field32(bytes, 22), 512);
        QCOMPARE(qFromLittleEndian<quint16>(bytes.constData() + 28), quint16(24));
        const LoadedImage again = loadImage(output);
        QVERIFY2(again.ok(), qPrintable(again.error));
        QCOMPARE(again.image, layer);
    }

    // The name is used exactly as given, and the bytes are a BMP whatever it
    // ends in.
    void savesBmpUnderTheGivenName_data() {
        // The last name has leading and trailing blanks and dots, which must survive unchanged.
        QTest::addColumn<QString>("fileName");
        QTest::newRow(".bmp") << "out.bmp";
        QTest::newRow("no extension") << "out";
        QTest::newRow(".png") << "out.png";
        QTest::newRow("blanks and dots") << " out .x. ";
    }
    void savesBmpUnderTheGivenName() {
        QFETCH(QString, fileName);
        QTemporaryDir folder;
        const QString name = folder.filePath(fileName);
        // An older file with other content already has the name, so the save must overwrite it.
        writePlainly(name, "older, replaced");
        QCOMPARE(saveImage(patternedPicture(), name), QString());
        // Hidden is included so that a leftover dot-named temporary file would also show up. Only
        // the one given name may remain.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{fileName});
        QVERIFY(contentsOf(name).startsWith("BM"));
        QCOMPARE(contentsOf(name), bmp24Bytes(patternedPicture()));
    }

    // The message column is matched as a substring of the error.
    void loadFailuresGiveAMessage_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes"); // written first unless null
        QTest::addColumn<QString>("message");
        QTest::newRow("not an image")
            << "notes.bmp" << QByteArray("just some text\n") << "not an image";
        // QByteArray("") is empty but not null, so a zero-length file is written here. The null
        // QByteArray() rows write nothing.
        QTest::newRow("empty file") << "empty.bmp" << QByteArray("") << "is empty";
        // "." joins to the temporary folder itself.
        QTest::newRow("a folder") << "." << QByteArray() << "is a folder";
        QTest::newRow("missing file") << "missing.bmp" << QByteArray() << "does not exist";
        QTest::newRow("header claims 100000 x 100000")
            << "huge.bmp" << bmpHeaderClaiming(100000, 100000) << "100000 x 100000 pixels";
        QTest::newRow("truncated pixels")
            << "short.bmp" << bmpHeaderClaiming(300, 300) << "is cut short";
        // Rows of some 2^42 bytes, nearly 2^31 of them: more than 64 bits count.
        QTest::newRow("header claims more bytes than 64 bits count")
            << "vast.bmp" << bmpHeaderClaiming(0x46ff75ff, 0x75613738, 30069) << "pixels";
        QTest::newRow("empty name") << "" << QByteArray() << "No file name";
    }
    void loadFailuresGiveAMessage() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir folder;
        // An empty name is passed on as a null QString rather than joined to the folder path.
        const QString name = fileName.isEmpty() ? QString() : folder.filePath(fileName);
        if (!bytes.isNull())
            writePlainly(name, bytes);
        const LoadedImage loaded = loadImage(name);
        QVERIFY(!loaded.ok());
        QVERIFY(loaded.image.isNull());
        QVERIFY2(loaded.error.contains(message), qPrintable(loaded.error));
        // The error must name the file with native separators, such as backslashes on Windows.
        QVERIFY(loaded.error.contains(QDir::toNativeSeparators(name)));
    }

    // Saving onto a folder must fail and leave the folder in place. /dev/full fails every write. A
    // null image must be refused before any file is created.
    void saveFailuresKeepWhatWasThere() {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("sub"));
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(saveImage(patternedPicture(), name).contains(QStringLiteral("is a folder")));
        QVERIFY(QFileInfo(name).isDir());
        QVERIFY(!saveImage(patternedPicture(), QStringLiteral("/dev/full")).isEmpty());
        QVERIFY(!saveImage(QImage(), folder.filePath(QStringLiteral("x.bmp"))).isEmpty());
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("x.bmp"))));
    }

    // A new image takes the screen's resolution (100 dpi where there is no
    // screen): the saved bytes must not, or the window on one desktop and
    // the command-line tool on a cluster node save the same pixels
    // differently.
    void savedResolutionIsFixed() {
        QImage image = patternedPicture();
        image.setDotsPerMeterX(5000);
        image.setDotsPerMeterY(1234);
        const QByteArray bytes = bmp24Bytes(image);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 38), SavedDotsPerMeter);
        QCOMPARE(qFromLittleEndian<qint32>(bytes.constData() + 42), SavedDotsPerMeter);
        QCOMPARE(bytes, bmp24Bytes(patternedPicture()));
    }
};

ROWSHIFT_TEST_MAIN(ImageFilesTest)
#include "tst_imagefiles.moc"
