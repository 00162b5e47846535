/*
 * Each test writes a FITS fixture with writeFitsFixture from the HDUs built below, sometimes
 * patches its bytes, opens it through openFrameSource and reads frames by index. valuesOf flattens
 * each frame to doubles so one expected vector serves every sample type. rowBandsDifferFromFrames
 * then checks that reading in bands of rows agrees with whole frames. Files that cannot be read
 * must fail at open or at the first read with one line naming the path and the reason. The last
 * test runs only on real files and matches them against their TIFF counterparts.
 */
#include "TestMain.h"

#include "FitsFixtures.h"
#include "RealData.h"
#include "RowBandChecks.h"
#include "frame/FitsFrameSource.h"
#include "frame/FrameSource.h"

#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace rowshift;

// FITS images as frames: every BITPIX and offset convention, cubes, the HDU
// chosen, gzip and tile compression, and files that cannot be what they
// claim.

namespace {

// The samples of a frame as doubles, row after row.
std::vector<double> valuesOf(const Frame& frame) {
    // visitSampleType calls the lambda with a value of the frame's element type, so T names that
    // type and samples<T>() is walked in it. Each sample is widened to double, which holds every
    // integer type used here and every float32 exactly.
    std::vector<double> values;
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (const T value : frame.samples<T>())
            values.push_back(double(value));
    });
    return values;
}

// A 3 x 2 image (NAXIS1 3, NAXIS2 2) of the given values.
FitsHdu image(int bitpix, std::vector<double> values, double bzero = 0, double bscale = 1) {
    // Six values fill the 3 x 2 image. With the default BZERO 0 and BSCALE 1 the stored values are
    // also the physical ones.
    FitsHdu hdu;
    hdu.bitpix = bitpix;
    hdu.axes = {3, 2};
    hdu.values = std::move(values);
    hdu.bzero = bzero;
    hdu.bscale = bscale;
    return hdu;
}

// Only BITPIX is set and there are no axes: a primary with no data. It precedes the
// tile-compressed images, which are written as extensions, and as "[0]" it must be refused with
// "has 0 axes".
FitsHdu emptyPrimary() {
    FitsHdu hdu;
    hdu.bitpix = 8;
    return hdu;
}

// Only the table flag is set; opened by index it must be refused as a binary table.
FitsHdu table() {
    FitsHdu hdu;
    hdu.table = true;
    return hdu;
}

// Six values, one for each sample of a 3 x 2 image.
const std::vector<double> Counting = {0, 1, 2, 3, 4, 5};

} // namespace

// Registering these types lets them serve as QTest data columns and be taken back with QFETCH.
Q_DECLARE_METATYPE(SampleType)
Q_DECLARE_METATYPE(std::vector<double>)

class FitsFramesTest : public QObject {
    Q_OBJECT
private slots:
    // Each stored type arrives as the frame type that holds its physical
    // values (BZERO and BSCALE applied), every value exact.
    void everyTypeIsRead_data() {
        QTest::addColumn<int>("bitpix");
        QTest::addColumn<double>("bzero");
        QTest::addColumn<double>("bscale");
        QTest::addColumn<std::vector<double>>("values");
        QTest::addColumn<SampleType>("type");
        // Both limits are exact as doubles, so the int32 row checks the extremes without rounding.
        const double i32min = std::numeric_limits<std::int32_t>::min();
        const double i32max = std::numeric_limits<std::int32_t>::max();
        QTest::newRow("uint8") << 8 << 0.0 << 1.0 << std::vector<double>{0, 1, 2, 128, 254, 255}
                               << SampleType::UInt8;
        // BITPIX 8 with BZERO -128 gives the physical range -128..127, which UInt8 cannot hold, so
        // the frame is Int32.
        QTest::newRow("int8 (BZERO -128)")
            << 8 << -128.0 << 1.0 << std::vector<double>{-128, -1, 0, 1, 100, 127}
            << SampleType::Int32;
        QTest::newRow("int16") << 16 << 0.0 << 1.0
                               << std::vector<double>{-32768, -1, 0, 1, 1000, 32767}
                               << SampleType::Int32;
        // BZERO 32768 shifts stored int16 onto 0..65535, which fits UInt16 exactly.
        QTest::newRow("uint16 (BZERO 32768)")
            << 16 << 32768.0 << 1.0 << std::vector<double>{0, 1, 2, 32768, 40000, 65535}
            << SampleType::UInt16;
        // 16777217 is 2^24 + 1, which float32 cannot hold, so this row shows that int32 data stays
        // in Int32 rather than being rounded.
        QTest::newRow("int32") << 32 << 0.0 << 1.0
                               << std::vector<double>{i32min, -1, 0, 1, 16777217, i32max}
                               << SampleType::Int32;
        QTest::newRow("uint32 (BZERO 2^31)")
            << 32 << 2147483648.0 << 1.0
            << std::vector<double>{0, 1, 2147483648.0, 3000000000.0, 4294967294.0, 4294967295.0}
            << SampleType::UInt32;
        QTest::newRow("float32") << -32 << 0.0 << 1.0
                                 << std::vector<double>{-1.5, 0, 0.25, 1e30, -7, 3.75}
                                 << SampleType::Float32;
        // Float64 data arrives as Float32 too. 1e30 is not exact in single precision, so the
        // expected values are rounded through float before comparing.
        QTest::newRow("float64") << -64 << 0.0 << 1.0
                                 << std::vector<double>{-1.5, 0, 0.25, 1e30, -7, 3.75}
                                 << SampleType::Float32;
        // Physical = 100 + 0.5 * stored, e.g. 100.5 from stored 1 and -50 from stored -300.
        // Half-integers need Float32.
        QTest::newRow("int16 scaled")
            << 16 << 100.0 << 0.5 << std::vector<double>{100, 100.5, 0, -50, 1000, 99.5}
            << SampleType::Float32;
        // Physical = -1 + 0.25 * stored: -1 from 0, 62.75 from 255, 1 from 8, all within BITPIX
        // 8's 0..255.
        QTest::newRow("uint8 scaled")
            << 8 << -1.0 << 0.25 << std::vector<double>{-1, -0.75, 0, 10, 62.75, 1}
            << SampleType::Float32;
    }
    void everyTypeIsRead() {
        QFETCH(int, bitpix);
        QFETCH(double, bzero);
        QFETCH(double, bscale);
        QFETCH(std::vector<double>, values);
        QFETCH(SampleType, type);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("frame.fits"));
        QVERIFY(writeFitsFixture(path, {image(bitpix, values, bzero, bscale)}));

        OpenedFrameSource opened = openFrameSource(path);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QCOMPARE(opened.source->frameCount(), 1);
        const FrameRead read = opened.source->read(0);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.frame.type(), type);
        QCOMPARE(read.frame.width(), 3);
        QCOMPARE(read.frame.height(), 2);
        // Float32 frames hold values rounded to single precision, so the expectation is rounded
        // the same way. Integer types must match unchanged.
        std::vector<double> expected = values;
        if (type == SampleType::Float32)
            for (double& value : expected)
                value = double(float(value));
        QCOMPARE(valuesOf(read.frame), expected);
        // In bands of rows too, scaled alike.
        QCOMPARE(rowBandsDifferFromFrames(*opened.source), QString());
    }

    // A cube is a series, frame k its k-th plane; a plain, a gzip and a
    // tile-compressed file give the same frames, and read in bands of rows
    // the same rows (tiles taller than a row are read a frame at a time).
    void cubesAreSeries_data() {
        // Compression 0 writes an uncompressed image. tileRows 0 leaves the tile shape to the
        // writer; a positive value sets tiles of that many rows.
        QTest::addColumn<int>("compression");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<int>("tileRows");
        QTest::newRow("plain") << 0 << false << 0;
        QTest::newRow("gzip") << 0 << true << 0;
        QTest::newRow("tiles, Rice") << int(RICE_1) << false << 0;
        QTest::newRow("tiles, gzip") << int(GZIP_1) << false << 0;
        // With tiles 2 rows tall, shapeOfRowBands must report no shape (checked below), so the
        // band comparison is skipped for this row.
        QTest::newRow("tiles of 2 rows, Rice") << int(RICE_1) << false << 2;
    }
    void cubesAreSeries() {
        QFETCH(int, compression);
        QFETCH(bool, gzip);
        QFETCH(int, tileRows);
        QTemporaryDir folder;
        FitsHdu cube;
        cube.bitpix = USHORT_IMG; // BITPIX 16, BZERO 32768
        // 4 wide, 3 high, 5 planes: 12 samples per plane, 60 in all.
        cube.axes = {4, 3, 5};
        // Stepping by 977 spreads the values over the unsigned 16-bit range (up to 59 * 977 =
        // 57643) so that planes differ.
        for (int i = 0; i < 4 * 3 * 5; ++i)
            cube.values.push_back((i * 977) % 65536);
        cube.compression = compression;
        if (tileRows > 0)
            cube.tile = {4, tileRows, 1};
        QString path = folder.filePath(QStringLiteral("cube.fits"));
        // A compressed image must follow a primary HDU, so the empty one is written first. The
        // plain cube is itself the primary.
        QVERIFY(compression == 0 ? writeFitsFixture(path, {cube})
                                 : writeFitsFixture(path, {emptyPrimary(), cube}));
        // The whole file is gzipped and the .gz path is opened instead.
        if (gzip) {
            QVERIFY(gzipFile(path, path + QStringLiteral(".gz")));
            path += QStringLiteral(".gz");
        }
        OpenedFrameSource opened = openFrameSource(path);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QCOMPARE(opened.source->frameCount(), 5);
        for (int k = 0; k < 5; ++k) {
            const FrameRead read = opened.source->read(k);
            QVERIFY2(read.ok(), qPrintable(read.error));
            QCOMPARE(read.frame.type(), SampleType::UInt16);
            // Plane k is samples 12k to 12k + 11, e.g. frame 2 holds samples 24..35.
            const std::vector<double> plane(cube.values.begin() + 12 * k,
                                            cube.values.begin() + 12 * (k + 1));
            QCOMPARE(valuesOf(read.frame), plane);
        }
        // Only indices 0..4 exist, so index 5 must fail rather than read past the cube.
        QVERIFY(!opened.source->read(5).ok());
        QCOMPARE(opened.source->shapeOfRowBands().has_value(), tileRows == 0);
        if (tileRows == 0)
            QCOMPARE(rowBandsDifferFromFrames(*opened.source), QString());
    }

    // The first HDU that holds an image by default (an empty primary and a
    // table are passed over); FILE[N] for HDU N, counted from 0.
    void theImageIsChosen_data() {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<double>("first");
        // HDUs are: 0 empty, 1 table, 2 float image starting with 10, 3 int16 image starting with
        // 20. The default skips to HDU 2.
        QTest::newRow("first image") << "" << 10.0;
        QTest::newRow("HDU 2") << "[2]" << 10.0;
        QTest::newRow("HDU 3") << "[3]" << 20.0;
    }
    void theImageIsChosen() {
        QFETCH(QString, suffix);
        QFETCH(double, first);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("multi.fits"));
        QVERIFY(writeFitsFixture(path, {emptyPrimary(), table(), image(-32, {10, 1, 2, 3, 4, 5}),
                                        image(16, {20, 1, 2, 3, 4, 5})}));
        OpenedFrameSource opened = openFrameSource(path + suffix);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        const FrameRead read = opened.source->read(0);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(valuesOf(read.frame).front(), first);
    }

    // Each refused with one line naming the input and the reason, before
    // memory is set aside for what the file claims.
    void whatCannotBeReadIsRefused_data() {
        // kind picks the fixture and the damage done to it, suffix is appended to the path when
        // opening, and reason must appear in the error.
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a table") << QByteArray("multi") << "[1]"
                                 << "is a binary table, not an image";
        QTest::newRow("an empty primary") << QByteArray("multi") << "[0]"
                                          << "has 0 axes";
        QTest::newRow("HDU out of range") << QByteArray("multi") << "[4]"
                                          << "has 4 HDU(s), numbered 0 to 3; there is no HDU 4";
        QTest::newRow("no image at all") << QByteArray("tableonly") << ""
                                         << "holds no image";
        QTest::newRow("64-bit integers") << QByteArray("int64") << ""
                                         << "64-bit integers";
        QTest::newRow("damaged header") << QByteArray("damaged") << ""
                                        << "could not be read as FITS";
        QTest::newRow("cut short") << QByteArray("cut") << ""
                                   << "is cut short";
        QTest::newRow("claims 30000 x 30000") << QByteArray("claims") << ""
                                              << "is cut short";
        QTest::newRow("too large") << QByteArray("huge") << ""
                                   << "is too large";
        QTest::newRow("a tile claiming 2 GB") << QByteArray("tile") << ""
                                              << "its compressed tiles lie beyond the data";
        // cfitsio divides by these as it parses the header.
        QTest::newRow("tiles of no size") << QByteArray("ztile") << ""
                                          << "its compressed image has no size (ZTILE2 below 1)";
        QTest::newRow("tiles of no size, words after it")
            << QByteArray("ztilewords") << ""
            << "its compressed image has no size (ZTILE2 below 1)";
        QTest::newRow("a Rice block size of 0")
            << QByteArray("blocksize") << ""
            << "its compressed image has no size (ZVAL1 below 1)";
        QTest::newRow("a compressed image's axis count that is not text")
            << QByteArray("binaryvalue") << ""
            << "its header card ZNAXIS holds bytes that are not text";
        // cfitsio would grow its buffer for such a tile without end.
        QTest::newRow("a gzip tile cut short")
            << QByteArray("gziptile") << ""
            << "a gzip-compressed tile of its image is cut short";
        QTest::newRow("gzip claiming gigabytes") << QByteArray("gzipbomb") << ""
                                                 << "its gzip data cannot hold what it claims";
        QTest::newRow("gzip cut short") << QByteArray("gzipcut") << ""
                                        << "is damaged";
    }
    void whatCannotBeReadIsRefused() {
        QFETCH(QByteArray, kind);
        QFETCH(QString, suffix);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QString path = folder.filePath(QStringLiteral("bad.fits"));
        // 64 x 64 samples of 7 make a 16-bit data part of 8192 bytes, several 2880-byte blocks, so
        // damage can land inside it.
        const std::vector<double> ramp(64 * 64, 7.0);
        FitsHdu square = image(16, ramp);
        square.axes = {64, 64};
        if (kind == "multi")
            QVERIFY(writeFitsFixture(
                path, {emptyPrimary(), table(), image(-32, Counting), image(16, Counting)}));
        else if (kind == "tableonly")
            QVERIFY(writeFitsFixture(path, {emptyPrimary(), table()}));
        else if (kind == "int64")
            QVERIFY(writeFitsFixture(path, {image(64, Counting)}));
        else if (kind == "tile" || kind.startsWith("ztile") || kind == "blocksize" ||
                 kind == "gziptile" || kind == "binaryvalue") {
            square.bitpix = USHORT_IMG;
            square.compression = kind == "gziptile" ? GZIP_1 : RICE_1;
            QVERIFY(writeFitsFixture(path, {emptyPrimary(), square}));
        } else
            QVERIFY(writeFitsFixture(path, {square}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // A card is 80 bytes: the keyword padded to 8, "= ", then a value field. This writes a
        // right-justified 20-byte value at offset 10, the fixed integer format. Only the first
        // occurrence of the keyword is patched.
        auto setCard = [&](const char* key, const QByteArray& value) {
            const qsizetype at = bytes.indexOf(QByteArray(key).leftJustified(8, ' ') + "=");
            QVERIFY(at >= 0);
            bytes.replace(at + 10, 20, value.rightJustified(20, ' '));
        };
        if (kind == "damaged")
            bytes.replace(80, 80, QByteArray(80, '\x7f'));
        else if (kind == "cut")
            bytes.truncate(2880 + 2000);
        else if (kind == "claims") {
            // 30000 x 30000 16-bit samples claim about 1.8 GB against 8192 bytes present. The
            // expected error is "cut short", raised before any buffer of the claimed size is set
            // aside.
            setCard("NAXIS1", "30000");
            setCard("NAXIS2", "30000");
        } else if (kind == "huge") {
            // 40000 x 40000 samples (3.2 GB at 16 bits) must be refused as too large instead.
            setCard("NAXIS1", "40000");
            setCard("NAXIS2", "40000");
        } else if (kind == "keyword") {
            const qsizetype at = bytes.indexOf("OBSERVER");
            QVERIFY(at > 0);
            bytes.replace(at, 8, " BSERVER");
        } else if (kind == "ztile") {
            setCard("ZTILE2", "0");
        } else if (kind == "ztilewords") {
            // The value field starts with 0 and has a further word after it, so the zero is still
            // found.
            bytes.replace(bytes.indexOf("ZTILE2  =") + 10, 20, "     0             1");
        } else if (kind == "binaryvalue") {
            // Fills the whole 70-byte value area of ZNAXIS with bytes that include non-text ones.
            bytes.replace(bytes.indexOf("ZNAXIS  =") + 10, 70,
                          QByteArray("\x1f\x8b", 2) + QByteArray(68, 'D'));
        } else if (kind == "blocksize") {
            setCard("ZVAL1", "0");
        } else if (kind == "tile" || kind == "gziptile") {
            // The first tile's descriptor (length, offset into the heap) opens
            // the table after the extension's header: a length of 2 GB, or of
            // the first 12 bytes of its gzip stream.
            const qsizetype end = bytes.indexOf(QByteArray("END").leftJustified(80, ' '), 2880);
            QVERIFY(end > 0);
            // The data begin at the next 2880-byte boundary: an END card at offset 6000 gives 6000
            // / 2880 + 1 = 3 blocks, i.e. 8640.
            const qsizetype table = (end / 2880 + 1) * 2880;
            // The descriptor's first four bytes are its big-endian length. 0x7fffffff is about 2
            // GB, and 12 covers only the start of the gzip tile.
            bytes.replace(table, 4,
                          kind == "tile" ? QByteArray("\x7f\xff\xff\xff", 4)
                                         : QByteArray("\x00\x00\x00\x0c", 4));
        }
        // The file is emptied before writing because the patched bytes may be shorter than before,
        // as in the cut case.
        file.resize(0);
        file.write(bytes);
        file.close();
        // Damage to gzip is done after compressing, on the .gz file itself.
        if (kind == "gzipbomb" || kind == "gzipcut") {
            QVERIFY(gzipFile(path, path + QStringLiteral(".gz")));
            path += QStringLiteral(".gz");
            QFile packed(path);
            QVERIFY(packed.open(QIODevice::ReadWrite));
            if (kind == "gzipcut") {
                packed.resize(packed.size() / 2);
            } else {
                // A gzip stream ends with the uncompressed size as four little-endian bytes, so
                // this claims far more than the stream holds.
                packed.seek(packed.size() - 4);
                packed.write(QByteArray("\xff\xff\xff\xf0", 4)); // about 4 GB
            }
        }

        // The error may arise at open or only at the first read. Either way it must carry the
        // reason and the quoted path, without the suffix, on a single line.
        const QString input = path + suffix;
        OpenedFrameSource opened = openFrameSource(input);
        QString error = opened.error;
        if (opened.ok()) {
            const FrameRead read = opened.source->read(0);
            QVERIFY2(!read.ok(), "a damaged file was read as a frame");
            error = read.error;
        }
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(error.contains(QStringLiteral("\"%1").arg(path)), qPrintable(error));
        QVERIFY(!error.contains(QLatin1Char('\n')));
    }

    // The telescope's own files hold the frames of their TIFF versions: the
    // SPRAT arc as it is (int16 with BZERO and BSCALE, to float32 exactly as
    // the TIFF was made), the INT arc (tile-compressed, in extension 1)
    // transposed, as the TIFF was stored with its lines running down.
    void rawFilesAreTheirTiffs() {
        REQUIRE_REAL_DATA(sprat, "raw/v_a_20180810_13_1_0_1.fits.gz");
        REQUIRE_REAL_DATA(spratTiff, "arc_sprat_xe_20180810_13.tif");
        REQUIRE_REAL_DATA(ids, "raw/int20180101_01355922.fits.fz");
        REQUIRE_REAL_DATA(idsTiff, "arc_int_ids_cuar_cune.tif");
        // A file that fails to open or read gives an empty Frame, so the comparisons below fail
        // instead of dereferencing a missing source. The error is printed to show why.
        auto firstFrame = [](const QString& input) {
            OpenedFrameSource opened = openFrameSource(input);
            if (!opened.ok())
                qWarning() << opened.error;
            return opened.ok() ? opened.source->read(0).frame : Frame();
        };
        const Frame spratFrame = firstFrame(sprat);
        QCOMPARE(spratFrame.type(), SampleType::Float32);
        QVERIFY(spratFrame == firstFrame(spratTiff));

        const Frame idsFrame = firstFrame(ids);
        // The first image of the INT file is extension 1, so the default choice and "[1]" must
        // give the same frame.
        QVERIFY(idsFrame == firstFrame(ids + QStringLiteral("[1]")));
        const Frame idsTiffFrame = firstFrame(idsTiff);
        QCOMPARE(idsFrame.type(), SampleType::UInt16);
        // Transposition swaps width and height, checked before comparing any samples.
        QCOMPARE(idsFrame.width(), idsTiffFrame.height());
        QCOMPARE(idsFrame.height(), idsTiffFrame.width());
        bool transposed = true;
        // The outer condition stops at the end of the first row that holds a mismatch. Each sample
        // (x, y) must equal the TIFF's (y, x).
        for (int y = 0; transposed && y < idsFrame.height(); ++y)
            for (int x = 0; x < idsFrame.width(); ++x)
                transposed = transposed && idsFrame.row<std::uint16_t>(y)[std::size_t(x)] ==
                                               idsTiffFrame.row<std::uint16_t>(x)[std::size_t(y)];
        QVERIFY(transposed);
    }
};

ROWSHIFT_TEST_MAIN(FitsFramesTest)
#include "tst_fitsframes.moc"
