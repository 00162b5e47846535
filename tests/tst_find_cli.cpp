#include "TestMain.h"

#include "CliRunner.h"
#include "SyntheticCurvedFrames.h"
#include "frame/FrameWriter.h"
#include "model/CalibrationFile.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

QByteArray contentsOf(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject jsonOf(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// A two-page uint16 TIFF, 200 x 160: page 0 flat noise, page 1 a curved
// line on it.
struct Stack {
    QTemporaryDir dir;
    SyntheticFrameRecipe line;
    QString tiff;

    Stack() {
        line.width = 200;
        line.height = 160;
        line.centre = [](double y) { return 90 + 25 * std::pow((y - 80) / 80, 2); };
        SyntheticFrameRecipe flat = line;
        flat.lines.clear();
        tiff = dir.filePath(QStringLiteral("stack.tif"));
        const std::vector<Frame> frames{syntheticCurvedFrame(flat), syntheticCurvedFrame(line)};
        if (const QString problem = writeTiffFrames(tiff, frames); !problem.isEmpty())
            qWarning() << problem;
    }
    QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
};

} // namespace

class FindCliTest : public QObject {
    Q_OBJECT
private slots:
    // The calibration, the JSON report and the figure from one run; the
    // calibration reads back and gives the shifts the report holds.
    void writesCalibrationReportAndPlot() {
        Stack s;
        const CliRun run = runRowshiftCli({"find", s.tiff, "--frame", "1", "-o", s.path("cal.json"),
                                           "--plot", s.path("plot.png"), "--json"});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY(run.err.isEmpty());
        const QJsonObject report = jsonOf(run.out);
        const QJsonArray shifts = report["shifts"].toArray();
        QCOMPARE(shifts.size(), 160);
        QCOMPARE(report["trace"].toArray().size(), 160);
        QVERIFY(report["fwhm"].toObject()["whole"].toDouble() <
                report["fwhm"].toObject()["before"].toDouble());

        const CalibrationRead calibration = readCalibrationFile(s.path("cal.json"));
        QVERIFY2(calibration.ok(), qPrintable(calibration.error));
        QCOMPARE(calibration.calibration.height, 160);
        QCOMPARE(calibration.calibration.origin.kind, CalibrationOrigin::Kind::Trace);
        for (int y : {0, 80, 159}) {
            QVERIFY(std::abs(calibration.calibration.shiftAt(y) - shifts[y].toDouble()) < 1e-9);
            const double trueShift = s.line.centre(y) - s.line.centre(80);
            QVERIFY2(std::abs(shifts[y].toDouble() - trueShift) < 0.1,
                     qPrintable(QString::number(y)));
        }
        const QImage plot(s.path("plot.png"));
        QCOMPARE(plot.size(), QSize(960, 720));

        // Without -o or --json the calibration goes to standard output and
        // the report to standard error.
        const CliRun plain = runRowshiftCli({"find", s.tiff, "--frame", "1"});
        QCOMPARE(plain.exitCode, 0);
        QVERIFY(plain.errText().contains(QStringLiteral("FWHM of the column sum:")));
        QVERIFY(parseCalibration(plain.out, QStringLiteral("output")).ok());
    }

    // A frame without a feature, or a frame the file does not have: status
    // 1, one message naming the image, and an existing calibration keeps its
    // bytes.
    void refusesWithoutWriting_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("flat noise") << QStringList{} << 1
                                    << QStringLiteral("frame 0: no feature stands out of the "
                                                      "noise");
        QTest::newRow("no such frame")
            << QStringList{"--frame", "2"} << 1
            << QStringLiteral("holds 2 frame(s), so there is no frame 2");
        QTest::newRow("columns beyond the frame")
            << QStringList{"--frame", "1", "--columns", "150:200"} << 1
            << QStringLiteral("columns 150..200 are not inside the frame's columns 0..199.");
        QTest::newRow("rows beyond the frame")
            << QStringList{"--frame", "1", "--rows", "0:160"} << 1
            << QStringLiteral("rows 0..160 are not inside the frame's rows 0..159.");
        QTest::newRow("rows reversed") << QStringList{"--frame", "1", "--rows", "20:10"} << 2
                                       << QStringLiteral("--rows must be FROM:TO");
        QTest::newRow("columns not numbers")
            << QStringList{"--columns", "a:b"} << 2 << QStringLiteral("--columns must be FROM:TO");
        QTest::newRow("bin 0") << QStringList{"--bin", "0"} << 2
                               << QStringLiteral("--bin must be a whole number from 1");
        QTest::newRow("order 11") << QStringList{"--order", "11"} << 2
                                  << QStringLiteral("--order must be a whole number from 0 to 10");
        QTest::newRow("unknown feature")
            << QStringList{"--feature", "grey"} << 2
            << QStringLiteral("--feature must be auto, bright or dark");
    }
    void refusesWithoutWriting() {
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, message);
        Stack s;
        const QString calibration = s.path("cal.json");
        QFile old(calibration);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        const CliRun run = runRowshiftCli(
            QStringList{"find", s.tiff, "-o", calibration, "--plot", s.path("plot.png")} + options);
        QCOMPARE(run.exitCode, status);
        QVERIFY2(run.errText().contains(message), run.err.constData());
        QCOMPARE(run.errText().count(QLatin1Char('\n')), status == 2 ? 2 : 1); // one message
        QCOMPARE(contentsOf(calibration), QByteArray("old"));
        QVERIFY(!QFile::exists(s.path("plot.png")));
        QVERIFY(run.out.isEmpty());
    }

    // A colour example, read as its grey level: a dark band, found with auto.
    void colourExampleFoundAsDark() {
        const CliRun run =
            runRowshiftCli({"find", QFINDTESTDATA("../examples/parabola-24bit.bmp"), "--json"});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject report = jsonOf(run.out);
        QCOMPARE(report["feature"].toString(), QStringLiteral("dark"));
        QCOMPARE(report["recommendedOrder"].toInt(), 2);
        // x = 236 + 48 t^2, t = (y - 256) / 224: 62.7 px from the middle to row 0.
        QVERIFY(std::abs(report["shifts"].toArray()[0].toDouble() - 48 * std::pow(256 / 224.0, 2)) <
                0.3);
    }
};

ROWSHIFT_TEST_MAIN(FindCliTest)
#include "tst_find_cli.moc"
