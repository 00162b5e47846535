#include "TestFiles.h"
#include "TestMain.h"

#include "CanvasFixtures.h"
#include "CliRunner.h"
#include "frame/FrameSource.h"
#include "frame/FrameWriter.h"
#include "imageops/FrameShift.h"
#include "io/PointsFile.h"
#include "io/ShiftTableReader.h"
#include "model/CalibrationFile.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <tiffio.h>

#include <cmath>
#include <limits>

using namespace rowshift;

// rowshift-cli apply --calibration, run as its users run it: frames at
// their full size and sample type, the calibration's shifts, and what it
// does with calibrations and images it cannot use.

namespace {

// Points placed by hand on a steep parabola (shifts up to about 60).
const QByteArray ParabolaPoints = "237,10\n237,500\n285,32\n259,96\n246,160\n237,224\n"
                                  "237,288\n246,352\n259,416\n285,480\n";

QStringList entriesOf(const QString& folder) {
    QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    entries.sort();
    return entries;
}

struct Scratch {
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        writePlainly(path(name), bytes);
        return path(name);
    }
    QString image(const QString& name, const QImage& image, const char* format) const {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        if (!image.save(path(name), format))
            qWarning() << "could not save" << name;
        return path(name);
    }
    // The calibration of ParabolaPoints at order 4 for frames `height` rows
    // high, as fit --calibration makes it.
    QString calibration(int height = 512) const {
        const PointsRead points = parsePointsFile(ParabolaPoints);
        const auto made = calibrationFromPoints(points.Px, points.Py, 4, height);
        if (!made || !writeCalibrationFile(path("cal.json"), *made).isEmpty())
            qWarning() << "could not make the calibration";
        return path("cal.json");
    }
};

// An RGB TIFF of `pages` copies of image (Format_RGB888), written by
// libtiff as another program would.
bool writeRgbTiff(const QString& fileName, const QImage& image, int pages) {
    TIFF* tiff = TIFFOpen(QFile::encodeName(fileName).constData(), "w");
    if (!tiff)
        return false;
    bool ok = true;
    for (int page = 0; page < pages && ok; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(image.height()));
        for (int y = 0; y < image.height() && ok; ++y)
            ok = TIFFWriteScanline(tiff, const_cast<uchar*>(image.constScanLine(y)), uint32_t(y)) ==
                 1;
        ok = ok && TIFFWriteDirectory(tiff) == 1;
    }
    TIFFClose(tiff);
    return ok;
}

// A calibration for frames width x height whose shifts run from 0 in the
// middle row to `bow` at the top and bottom, fractional in most rows.
Calibration bowedCalibration(int width, int height, double bow) {
    const PointsRead points = parsePointsFile(ParabolaPoints);
    Calibration calibration = *calibrationFromPoints(points.Px, points.Py, 2, height, width);
    const double h = (height - 1) / 2.0;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    calibration.deviation.coefficients = {bow, -2 * bow / h, bow / (h * h)};
    calibration.zeroRule = ZeroRule::Minimum;
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, height);
    return calibration;
}

// A frame of every kind of sample the type holds, different in every page.
Frame patternedFrame(int width, int height, SampleType type, int page) {
    Frame frame(width, height, type);
    visitSampleType(type, [&](auto zero) {
        using T = decltype(zero);
        std::uint32_t state = 2654435761u * std::uint32_t(page + 1);
        for (T& sample : frame.samples<T>()) {
            state = state * 1664525u + 1013904223u;
            if constexpr (std::is_floating_point_v<T>)
                sample = T(double(state) / 65536.0 - 30000.5);
            else
                sample = T(state >> (32 - 8 * sizeof(T)));
        }
    });
    return frame;
}

std::vector<Frame> framesOf(const QString& fileName) {
    OpenedFrameSource opened = openFrameSource(fileName);
    std::vector<Frame> frames;
    for (int i = 0; opened.ok() && i < opened.source->frameCount(); ++i)
        frames.push_back(opened.source->read(i).frame);
    return frames;
}

QImage loaded(const QString& fileName) {
    return QImage(fileName).convertToFormat(QImage::Format_RGB32);
}

} // namespace

class CliCalibrationTest : public QObject {
    Q_OBJECT
private slots:
    // Whole-pixel shifts are the window's: every row of a 512 x 512 image
    // moves by exactly the shift in the table that fit -o writes for the
    // same points. The vacated end takes the fill (here 0, black) over its
    // s columns, where the window's CORRECT greys s + 1.
    void wholeShiftsAreTheTables() {
        Scratch s;
        const QString points = s.write("p.points", ParabolaPoints);
        QCOMPARE(runRowshiftCli({"fit", "--points", points, "-o", s.path("p.table"),
                                 "--calibration", s.path("fit.json")})
                     .exitCode,
                 0);
        const ShiftTableRead table = readShiftTableFile(s.path("p.table"));
        QVERIFY(table.ok());
        const QImage picture = patternedPicture();
        const QString image = s.image("in/a.bmp", picture, "BMP");

        const CliRun run = runRowshiftCli(
            {"apply", "--calibration", s.path("fit.json"), "-o", s.path("out"), image});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.isEmpty());
        const QImage out = loaded(s.path("out/a.bmp"));
        QCOMPARE(out.size(), picture.size());
        int largest = 0;
        for (int row = 0; row < 512; ++row) {
            const int shift = table.shifts[std::size_t(511 - row)];
            largest = std::max(largest, shift);
            for (int x = 0; x < 512; ++x) {
                const QRgb expected =
                    x + shift < 512 ? picture.pixel(x + shift, row) : qRgb(0, 0, 0);
                if (out.pixel(x, row) != expected)
                    QFAIL(qPrintable(QStringLiteral("row %1, column %2").arg(row).arg(x)));
            }
        }
        QVERIFY(largest > 40);
    }

    // Every sample type, in a TIFF stack of three pages: the output has the
    // pages, the size and the sample type of the input, and each page is
    // the frame moved as the core moves it; with no shift at all it is the
    // input itself.
    void tiffStacksKeepTheirPagesAndSamples_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("bow");
        QTest::addColumn<QString>("shift");
        for (const SampleType type : {SampleType::UInt8, SampleType::UInt16, SampleType::Int32,
                                      SampleType::UInt32, SampleType::Float32}) {
            const char* name = sampleTypeName(type);
            QTest::addRow("%s, no shift", name) << int(type) << 0.0 << "linear";
            QTest::addRow("%s, whole", name) << int(type) << 6.3 << "whole";
            QTest::addRow("%s, linear", name) << int(type) << 6.3 << "linear";
        }
    }
    void tiffStacksKeepTheirPagesAndSamples() {
        QFETCH(int, type);
        QFETCH(double, bow);
        QFETCH(QString, shift);
        constexpr int Width = 40, Height = 24;
        Scratch s;
        const Calibration calibration = bowedCalibration(Width, Height, bow);
        QCOMPARE(writeCalibrationFile(s.path("cal.json"), calibration), QString());
        std::vector<Frame> pages;
        for (int page = 0; page < 3; ++page)
            pages.push_back(patternedFrame(Width, Height, SampleType(type), page));
        QDir().mkpath(s.path("in"));
        QCOMPARE(writeTiffFrames(s.path("in/stack.tif"), pages), QString());

        const CliRun run = runRowshiftCli({"apply", "--calibration", s.path("cal.json"), "--shift",
                                           shift, "-o", s.path("out"), s.path("in/stack.tif")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.isEmpty());
        const std::vector<Frame> out = framesOf(s.path("out/stack.tif"));
        QCOMPARE(out.size(), pages.size());
        const ShiftOptions options{shift == "linear" ? ShiftKind::Linear : ShiftKind::Whole, 0};
        for (std::size_t page = 0; page < pages.size(); ++page) {
            const Frame expected =
                bow == 0 ? pages[page]
                         : shiftedFrame(pages[page], calibration.shiftsByPixelRow(Height), options);
            QVERIFY2(out[page] == expected, qPrintable(QStringLiteral("page %1").arg(page + 1)));
        }
        QCOMPARE(entriesOf(s.path("out")), QStringList{"stack.tif"});
    }

    // A 16-bit grey PNG stays a 16-bit grey PNG; --fill nan marks the
    // vacated pixels of float32 frames.
    void greyFramesKeepTheirFormat() {
        Scratch s;
        QCOMPARE(writeCalibrationFile(s.path("cal.json"), bowedCalibration(30, 20, 4)), QString());
        QImage grey(30, 20, QImage::Format_Grayscale16);
        for (int y = 0; y < grey.height(); ++y)
            std::fill_n(reinterpret_cast<quint16*>(grey.scanLine(y)), grey.width(), quint16(40000));
        const QString png = s.image("in/grey.png", grey, "PNG");
        QDir().mkpath(s.path("in"));
        const Frame floats = patternedFrame(30, 20, SampleType::Float32, 0);
        QCOMPARE(writeTiffFrames(s.path("in/float.tif"), std::span(&floats, 1)), QString());

        const CliRun run =
            runRowshiftCli({"apply", "--calibration", s.path("cal.json"), "--fill", "nan",
                            "--shift", "linear", "-o", s.path("out"), s.path("in/float.tif")});
        QCOMPARE(run.exitCode, 0);
        const Frame out = framesOf(s.path("out/float.tif")).at(0);
        QVERIFY(std::isnan(out.row<float>(0)[29])); // the top row moves 4 left
        QVERIFY(!std::isnan(out.row<float>(0)[25]));
        QVERIFY(!std::isnan(out.row<float>(10)[29])); // the middle row stays

        QCOMPARE(runRowshiftCli({"apply", "--calibration", s.path("cal.json"), "--fill", "65535",
                                 "-o", s.path("out"), png})
                     .exitCode,
                 0);
        const QImage corrected(s.path("out/grey.png"));
        QCOMPARE(corrected.format(), QImage::Format_Grayscale16);
        const auto* top = reinterpret_cast<const quint16*>(corrected.constScanLine(0));
        QCOMPARE(top[0], quint16(40000));
        QCOMPARE(top[29], quint16(65535));
    }

    // A frame of another height than the calibration's is refused with both
    // heights; the others are still corrected, and the status says so.
    void otherHeightsAreRefused() {
        Scratch s;
        const QStringList images{
            s.image("in/tall.bmp", patternedPicture(512, 600), "BMP"),
            s.image("in/good.png", patternedPicture(300, 512), "PNG"),
            s.path("in/short.tif"),
        };
        const Frame shortFrame = patternedFrame(64, 100, SampleType::UInt16, 0);
        QCOMPARE(writeTiffFrames(s.path("in/short.tif"), std::span(&shortFrame, 1)), QString());
        const CliRun run = runRowshiftCli(
            QStringList{"apply", "--calibration", s.calibration(), "-o", s.path("out")} + images);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains("tall.bmp") && run.errText().contains("600 rows") &&
                     run.errText().contains("512 rows"),
                 run.err.constData());
        QVERIFY2(run.errText().contains("short.tif") && run.errText().contains("100 rows"),
                 run.err.constData());
        QVERIFY(run.errText().contains("2 of 3 images failed"));
        QCOMPARE(entriesOf(s.path("out")), QStringList{"good.png"});
        QCOMPARE(loaded(s.path("out/good.png")).size(), QSize(300, 512));
    }

    // The plan of --table holds here too: an output that would replace an
    // input is refused, and the input keeps its bytes.
    void neverWritesOverAnInput() {
        Scratch s;
        const Frame frame = patternedFrame(16, 512, SampleType::Float32, 0);
        QDir().mkpath(s.path("in"));
        QCOMPARE(writeTiffFrames(s.path("in/a.tif"), std::span(&frame, 1)), QString());
        const QByteArray before = contentsOf(s.path("in/a.tif"));
        const CliRun run = runRowshiftCli({"apply", "--calibration", s.calibration(), "--shift",
                                           "linear", "-o", s.path("in"), s.path("in/a.tif")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains("never written over"), run.err.constData());
        QCOMPARE(contentsOf(s.path("in/a.tif")), before);
        QCOMPARE(entriesOf(s.path("in")), QStringList{"a.tif"});
    }

    // A calibration that cannot be used is refused before anything is
    // written, with the reader's message naming the field.
    void malformedCalibrationsWriteNothing_data() {
        QTest::addColumn<QByteArray>("json"); // null: no such file
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such file") << QByteArray() << "cal.json";
        QTest::newRow("not JSON") << QByteArray("237,10\n") << "cal.json";
        QTest::newRow("another format")
            << QByteArray(R"({"format": "rowshift-table", "version": 1})") << "format";
        QTest::newRow("a later version")
            << QByteArray(R"({"format": "rowshift-calibration", "version": 3})") << "version";
    }
    void malformedCalibrationsWriteNothing() {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        Scratch s;
        if (!json.isNull())
            s.write("cal.json", json);
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        const CliRun run = runRowshiftCli(
            {"apply", "--calibration", s.path("cal.json"), "-o", s.path("out"), image});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains(reason), run.err.constData());
        QVERIFY(!QFileInfo::exists(s.path("out")));
    }

    // Options that do not fit together or cannot be understood: status 2,
    // nothing read or written.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("shown");
        const QStringList calibrated{"apply", "--calibration", "cal.json", "-o", "out"};
        QTest::newRow("table and calibration")
            << calibrated + QStringList{"--table", "t.table", "a.bmp"} << "not both";
        QTest::newRow("shift with a table")
            << QStringList{"apply", "--table", "t.table", "-o", "out", "--shift", "linear", "a.bmp"}
            << "--shift";
        QTest::newRow("keep-depth with a calibration")
            << calibrated + QStringList{"--keep-depth", "a.bmp"} << "--keep-depth";
        QTest::newRow("empty shift")
            << calibrated + QStringList{"--shift", "", "a.bmp"} << "--shift";
        QTest::newRow("unknown shift")
            << calibrated + QStringList{"--shift", "cubic", "a.bmp"} << "\"cubic\"";
        QTest::newRow("fill in words")
            << calibrated + QStringList{"--fill", "zero", "a.bmp"} << "\"zero\"";
        QTest::newRow("infinite fill")
            << calibrated + QStringList{"--fill", "inf", "a.bmp"} << "\"inf\"";
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, shown);
        Scratch s;
        s.calibration();
        s.image("a.bmp", patternedPicture(), "BMP");
        const QStringList before = entriesOf(s.dir.path());
        const CliRun run = runRowshiftCli(arguments, s.dir.path());
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errText().contains(shown), run.err.constData());
        QCOMPARE(entriesOf(s.dir.path()), before);
    }

    // A TIFF of one page in colour is corrected as the colour image it is; a
    // colour stack is refused by name rather than have one page corrected.
    void colourTiffs_data() {
        QTest::addColumn<int>("pages");
        QTest::newRow("one page") << 1;
        QTest::newRow("a stack") << 2;
    }
    void colourTiffs() {
        QFETCH(int, pages);
        Scratch s;
        QDir().mkpath(s.path("in"));
        const QImage picture = patternedPicture().convertToFormat(QImage::Format_RGB888);
        QVERIFY(writeRgbTiff(s.path("in/colour.tif"), picture, pages));
        const CliRun run = runRowshiftCli({"apply", "--calibration", s.calibration(), "-o",
                                           s.path("out"), s.path("in/colour.tif")});
        if (pages == 1) {
            QCOMPARE(run.exitCode, 0);
            const QImage out(s.path("out/colour.tif"));
            QVERIFY(!out.isNull() && !out.isGrayscale());
            QCOMPARE(out.size(), picture.size());
            QVERIFY(out.convertToFormat(QImage::Format_RGB888) != picture); // rows moved
        } else {
            QCOMPARE(run.exitCode, 1);
            QVERIFY2(run.errText().contains("colour.tif\", page 1") &&
                         run.errText().contains("a colour image"),
                     run.err.constData());
            QCOMPARE(entriesOf(s.path("out")), QStringList());
        }
    }

    // A fill the samples cannot hold is refused for that image, naming it.
    void fillsOutsideTheSamplesAreRefused_data() {
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QString>("reason");
        QTest::newRow("nan for 8-bit colour") << "nan"
                                              << "needs float32";
        QTest::newRow("256 for 8-bit colour") << "256"
                                              << "is not a uint8 sample";
        QTest::newRow("fraction for 8-bit colour") << "1.5"
                                                   << "whole numbers";
    }
    void fillsOutsideTheSamplesAreRefused() {
        QFETCH(QString, fill);
        QFETCH(QString, reason);
        Scratch s;
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        const CliRun run = runRowshiftCli({"apply", "--calibration", s.calibration(), "--fill",
                                           fill, "-o", s.path("out"), image});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains(QFileInfo(image).fileName()) &&
                     run.errText().contains(reason),
                 run.err.constData());
        QCOMPARE(entriesOf(s.path("out")), QStringList());
    }
};

ROWSHIFT_TEST_MAIN(CliCalibrationTest)
#include "tst_cli_calibration.moc"
