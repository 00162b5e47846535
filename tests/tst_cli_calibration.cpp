#include "TestFiles.h"
#include "TestMain.h"

#include "CanvasFixtures.h"
#include "CliRunner.h"
#include "io/PointsFile.h"
#include "io/ShiftTableReader.h"
#include "model/CalibrationFile.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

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
        QCOMPARE(runRowshiftCli({"fit", "--points", points, "-o", s.path("p.table")}).exitCode, 0);
        const ShiftTableRead table = readShiftTableFile(s.path("p.table"));
        QVERIFY(table.ok());
        const QImage picture = patternedPicture();
        const QString image = s.image("in/a.bmp", picture, "BMP");

        const CliRun run =
            runRowshiftCli({"apply", "--calibration", s.calibration(), "-o", s.path("out"), image});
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

    // A frame of another height than the calibration's is refused with both
    // heights; the others are still corrected, and the status says so.
    void otherHeightsAreRefused() {
        Scratch s;
        const QStringList images{
            s.image("in/tall.bmp", patternedPicture(512, 600), "BMP"),
            s.image("in/good.png", patternedPicture(300, 512), "PNG"),
        };
        const CliRun run = runRowshiftCli(
            QStringList{"apply", "--calibration", s.calibration(), "-o", s.path("out")} + images);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains("tall.bmp") && run.errText().contains("600 rows") &&
                     run.errText().contains("512 rows"),
                 run.err.constData());
        QVERIFY(run.errText().contains("1 of 2 images failed"));
        QCOMPARE(entriesOf(s.path("out")), QStringList{"good.png"});
        QCOMPARE(loaded(s.path("out/good.png")).size(), QSize(300, 512));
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
            << QByteArray(R"({"format": "rowshift-calibration", "version": 2})") << "version";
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
        QVERIFY2(run.errText().contains("a.bmp") && run.errText().contains(reason),
                 run.err.constData());
        QCOMPARE(entriesOf(s.path("out")), QStringList());
    }
};

ROWSHIFT_TEST_MAIN(CliCalibrationTest)
#include "tst_cli_calibration.moc"
