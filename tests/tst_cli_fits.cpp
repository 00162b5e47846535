/*
 * Builds FITS and TIFF inputs in scratch folders, runs rowshift-cli on them as child processes,
 * and reads results back through openFrameSource and CFITSIO calls. Every run uses a calibration
 * that Scratch::calibration makes with calibrationFromPoints from the hand-placed parabola, at
 * order 4 and the 40 by 64 frame size. applyWritesFitsLikeItsInput checks pixels against
 * shiftedFrame applied in-process and keywords against the input; damagedFilesWriteNothing runs
 * find, apply and spectrum on each damaged file and requires the same first error line from all
 * three.
 */
#include "TestMain.h"

#include "CliRunner.h"
#include "FitsFixtures.h"
#include "frame/FrameSource.h"
#include "imageops/FrameShift.h"
#include "io/PointsFile.h"
#include "model/CalibrationFile.h"

#include <QDir>
#include <QTemporaryDir>

using namespace rowshift;

// FITS through rowshift-cli as its users run it: apply writes FITS of the
// input's kind for FITS input; damaged FITS and TIFF files end in one line
// naming the file, exit 1 and nothing written, the same in every command.

namespace {

// Points placed by hand on a steep parabola.
const QByteArray ParabolaPoints = "237,10\n237,500\n285,32\n259,96\n246,160\n237,224\n"
                                  "237,288\n246,352\n259,416\n285,480\n";

// Size of every generated FITS frame; the calibration is made for Height rows and Width columns so
// its shifts fit these frames.
constexpr int Width = 40, Height = 64;

// The 203-byte TIFF that claims a 57091-row page of 16385 samples per pixel
// (5.6 GB) in 8 bytes of strips.
const QByteArray ClaimingTiff = QByteArray::fromBase64(
    "SUkqACAAAAAAAIgTECeYOiBOqGEwdbiIQJzIUK/D2NYLAAABBAABAAAAAwAAAAEBBAABAAAAA98AAAIBAwABAAAAEAAA"
    "AAMBAwABAAAAAQAAAAYBAwABAAAAAQAAABEBBAADAAAAqgAAABUBAwABAAAAAUAAABYBBAABAAAAAVoAABcBBAADAAAA"
    "tgAAABwBAwABAAAAAQAAAFMBAwABAAAAAQAAAAAAAAAIAAAAEAAAABgAAAAIAAAAAAAAAAAAAAAIACoAAAgAAAA=");

// Lists every entry of the folder, hidden ones included but not . and .., so any file a command
// leaves behind is counted.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// On a failed open the error is logged and an empty Frame returned, which the callers catch
// through isEmpty or an unequal comparison.
Frame readFrame(const QString& input, int index) {
    OpenedFrameSource opened = openFrameSource(input);
    if (!opened.ok()) {
        qWarning() << opened.error;
        return {};
    }
    return opened.source->read(index).frame;
}

// A keyword of the first image HDU of a FITS file, as text; empty if absent.
QString keyword(const QString& path, int hdu, const char* name) {
    // The CFITSIO reading calls pass status along and do nothing once it is non-zero, so one
    // failure carries through to the check at the end and an empty result.
    fitsfile* file = nullptr;
    int status = 0, type = 0;
    char value[FLEN_VALUE] = {};
    fits_open_diskfile(&file, QFile::encodeName(path).constData(), READONLY, &status);
    // hdu counts from 0 here; CFITSIO numbers HDUs from 1.
    fits_movabs_hdu(file, hdu + 1, &type, &status);
    if (fits_is_compressed_image(file, &status)) {
        // The image's own keywords: BITPIX of the table is ZBITPIX.
        if (qstrcmp(name, "BITPIX") == 0)
            name = "ZBITPIX";
    }
    fits_read_keyword(file, name, value, nullptr, &status);
    fits_close_file(file, &status);
    // Clears CFITSIO's error message stack so a missing keyword leaves no messages behind for
    // later calls in the same process.
    fits_clear_errmsg();
    // CFITSIO returns string values with their quotes and padding; both are stripped so a value
    // stored as 'abc   ' reads as abc.
    return status == 0 ? QString::fromLatin1(value).remove(QLatin1Char('\'')).trimmed() : QString();
}

// A temporary folder deleted with the object; calibration() rewrites cal.json from the same points
// on each call and returns its path, so repeated calls give the same file.
struct Scratch {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QString calibration() const {
        const PointsRead points = parsePointsFile(ParabolaPoints);
        const auto made = calibrationFromPoints(points.Px, points.Py, 4, Height, Width);
        if (!made || !writeCalibrationFile(path(QStringLiteral("cal.json")), *made).isEmpty())
            qWarning() << "could not make the calibration";
        return path(QStringLiteral("cal.json"));
    }
};

} // namespace

class CliFitsTest : public QObject {
    Q_OBJECT
private slots:
    // Every frame corrected as the core corrects it, stored as the input
    // stored its values (BITPIX, BZERO, BSCALE), its other keywords kept:
    // plain FITS whatever the input's compression, named after the input.
    void applyWritesFitsLikeItsInput_data() {
        // kind "plain" writes the HDU as the primary; "gzip" compresses the whole file into
        // in.fits.gz; "tiles" puts a Rice-compressed image after an empty 8-bit primary in in.fz.
        // Every row expects in.fits, so the output drops the compressed suffixes.
        QTest::addColumn<int>("bitpix");
        QTest::addColumn<double>("bzero");
        QTest::addColumn<double>("bscale");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("output");
        QTest::newRow("uint16") << int(USHORT_IMG) << 0.0 << 1.0 << 1 << "plain"
                                << "in.fits";
        // With BZERO 100 and BSCALE 0.5 the physical value is 100 + 0.5 times the stored one; the
        // output must keep this scaling.
        QTest::newRow("int16 scaled") << 16 << 100.0 << 0.5 << 1 << "plain"
                                      << "in.fits";
        QTest::newRow("float32") << -32 << 0.0 << 1.0 << 1 << "plain"
                                 << "in.fits";
        // A third axis of 3 makes a cube of three frames.
        QTest::newRow("int32 cube") << 32 << 0.0 << 1.0 << 3 << "plain"
                                    << "in.fits";
        QTest::newRow("gzip") << int(USHORT_IMG) << 0.0 << 1.0 << 2 << "gzip"
                              << "in.fits";
        QTest::newRow("tiles, Rice") << int(USHORT_IMG) << 0.0 << 1.0 << 1 << "tiles"
                                     << "in.fits";
    }
    void applyWritesFitsLikeItsInput() {
        QFETCH(int, bitpix);
        QFETCH(double, bzero);
        QFETCH(double, bscale);
        QFETCH(int, frames);
        QFETCH(QString, kind);
        QFETCH(QString, output);
        Scratch scratch;
        FitsHdu hdu;
        hdu.bitpix = bitpix;
        hdu.bzero = bzero;
        hdu.bscale = bscale;
        // Width comes first, as NAXIS1 runs along a row in FITS.
        hdu.axes = {Width, Height};
        if (frames > 1)
            hdu.axes.push_back(frames);
        // Values 100 + (i * 37) mod 1000 stay within 100 to 1099; i = 30 gives 100 + 110 = 210.
        for (int i = 0; i < Width * Height * frames; ++i)
            hdu.values.push_back(100 + (i * 37) % 1000);
        QString input = scratch.path(QStringLiteral("in.fits"));
        std::vector<FitsHdu> hdus{hdu};
        // A tile-compressed image is stored in an extension, so an empty primary HDU goes in
        // front; hduIn below accounts for it.
        if (kind == QLatin1String("tiles")) {
            hdus.front().compression = RICE_1;
            FitsHdu primary;
            primary.bitpix = 8;
            hdus.insert(hdus.begin(), primary);
            input = scratch.path(QStringLiteral("in.fz"));
        }
        QVERIFY(writeFitsFixture(input, hdus));
        // The gzip copy replaces the plain file, so only in.fits.gz remains as input.
        if (kind == QLatin1String("gzip")) {
            QVERIFY(gzipFile(input, input + QStringLiteral(".gz")));
            QFile::remove(input);
            input += QStringLiteral(".gz");
        }
        const QString outFolder = scratch.path(QStringLiteral("out"));
        const CliRun run =
            runRowshiftCli({QStringLiteral("apply"), QStringLiteral("--calibration"),
                            scratch.calibration(), QStringLiteral("-o"), outFolder, input});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Exactly one output, named in.fits even for .gz or .fz input.
        QCOMPARE(entriesOf(outFolder), QStringList{output});
        const QString written = QDir(outFolder).filePath(output);

        const Calibration calibration = readCalibrationFile(scratch.calibration()).calibration;
        // The expected frames are built in-process from the same calibration file, shifted with
        // default options.
        const std::vector<double> shifts = calibration.shiftsByPixelRow(Height);
        for (int k = 0; k < frames; ++k) {
            const Frame expected = shiftedFrame(readFrame(input, k), shifts, ShiftOptions{});
            QVERIFY(!expected.isEmpty());
            QVERIFY2(readFrame(written, k) == expected,
                     qPrintable(QStringLiteral("frame %1").arg(k)));
        }
        // In the tiles case the image sits in HDU 1, after the empty primary; the output is read
        // from HDU 0. keyword returns an empty string when a keyword is absent, so absent on both
        // sides also passes.
        const int hduIn = kind == QLatin1String("tiles") ? 1 : 0;
        for (const char* name : {"BITPIX", "BZERO", "BSCALE", "OBSERVER", "NAXIS"})
            QCOMPARE(keyword(written, 0, name), keyword(input, hduIn, name));
    }

    // One line naming the file, exit 1, nothing written, from each command.
    void damagedFilesWriteNothing_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // One 80-byte card that begins like a FITS header, then the rest of a 2880-byte block
        // filled with 0x7f, so the header holds no END card.
        QByteArray damagedFits =
            QByteArray("SIMPLE  =                    T").leftJustified(80, ' ');
        damagedFits += QByteArray(2880 - 80, '\x7f');
        QTest::newRow("FITS, damaged header")
            << "bad.fits" << damagedFits << "could not be read as FITS";
        QTest::newRow("TIFF claiming 5.6 GB")
            << "claims.tif" << ClaimingTiff
            << "page 1 is cut short: its pixels need 5612616210 bytes, the file holds 8";
    }
    void damagedFilesWriteNothing() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        Scratch scratch;
        const QString input = scratch.path(name);
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        const QString out = scratch.path(QStringLiteral("out"));
        // out exists and is empty before the commands run, so an empty listing afterwards shows
        // none of them wrote anything.
        QVERIFY(QDir().mkpath(out));
        const QString calibration = scratch.calibration();
        // Each command writes inside out: find to c.json, apply into the folder, spectrum to
        // s.csv.
        const QList<QStringList> commands = {
            {QStringLiteral("find"), input, QStringLiteral("-o"), out + QStringLiteral("/c.json")},
            {QStringLiteral("apply"), QStringLiteral("--calibration"), calibration,
             QStringLiteral("-o"), out, input},
            {QStringLiteral("spectrum"), QStringLiteral("--calibration"), calibration,
             QStringLiteral("-o"), out + QStringLiteral("/s.csv"), input},
        };
        QString firstLine;
        for (const QStringList& command : commands) {
            const CliRun run = runRowshiftCli(command);
            QCOMPARE(run.exitCode, 1);
            const QString line = run.errText().section(QLatin1Char('\n'), 0, 0);
            QVERIFY2(line.contains(reason) && line.contains(input), qPrintable(run.errText()));
            // apply adds its count of failed images; nothing else is said.
            QVERIFY2(run.errText().count(QLatin1Char('\n')) <= 2, qPrintable(run.errText()));
            // The first command's line becomes the reference that each later command must match
            // exactly.
            if (firstLine.isEmpty())
                firstLine = line;
            QCOMPARE(line, firstLine);
            QVERIFY(entriesOf(out).isEmpty());
        }
    }
};

ROWSHIFT_TEST_MAIN(CliFitsTest)
#include "tst_cli_fits.moc"
