/*
 * Runs rowshift-cli fit as a child process through runRowshiftCli, with and without --calibration,
 * then reads the files it left behind with readShiftTableFile and readCalibrationFile and compares
 * them. Each test works in its own QTemporaryDir, so written files vanish with the test and the
 * refused cases can check that the folder holds nothing but the points file. The data functions
 * feed rows to the slot of the same name; an empty points path in roundsToTheTable means a
 * parabola written into the scratch folder.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "CliRunner.h"
#include "PointFixtures.h"
#include "io/PointsFile.h"
#include "io/ShiftTableReader.h"
#include "model/CalibrationFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

using namespace rowshift;

// rowshift-cli fit --calibration, run as its users run it: the calibration
// it writes rounds to the table fit -o writes, and everything fit did
// before stays as it was.

namespace {

// Lists every entry of the folder, hidden ones included but not . and .., so a stray file of any
// kind makes a comparison against an expected list fail.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class CliFitCalibrationTest : public QObject {
    Q_OBJECT
private slots:
    // Three example files at order 4, then two rows with an empty path, which the test replaces
    // with the parabola from parabolaPx and defaultPy, at orders 2 and 6.
    void roundsToTheTable_data() {
        QTest::addColumn<QString>("points");
        QTest::addColumn<int>("order");
        // Every order of these points is checked without the tool in
        // tst_calibrationfile; here, that the tool writes what it computes.
        for (const char* name : {"cubic", "parabola-24bit", "parabola-8bit"})
            QTest::addRow("%s, order 4", name)
                << QFINDTESTDATA(QStringLiteral("../examples/%1.points").arg(name)) << 4;
        for (int order : {2, 6})
            QTest::addRow("parabola, order %d", order) << QString() << order;
    }
    // The calibration's shifts rounded with halves up are the table of fit
    // -o, row for row; and the table, standard output and standard error
    // are the same bytes as without --calibration.
    void roundsToTheTable() {
        QFETCH(QString, points);
        QFETCH(int, order);
        QTemporaryDir folder;
        // The generated parabola is written into the same temporary folder, so it is deleted
        // together with the outputs.
        if (points.isEmpty()) {
            points = folder.filePath(QStringLiteral("parabola.points"));
            writePlainly(points, pointsText(parabolaPx(), defaultPy()));
        }
        const QString table = folder.filePath(QStringLiteral("with.table"));
        const QString plainTable = folder.filePath(QStringLiteral("plain.table"));
        const QString calibration = folder.filePath(QStringLiteral("cal.json"));
        const QString orderText = QString::number(order);
        // The same points and order run twice, once also writing a calibration, so anything
        // --calibration changes in the table or the output streams shows up in the comparisons
        // below.
        const CliRun with = runRowshiftCli({"fit", "--points", points, "--order", orderText, "-o",
                                            table, "--calibration", calibration});
        const CliRun plain =
            runRowshiftCli({"fit", "--points", points, "--order", orderText, "-o", plainTable});
        QCOMPARE(with.exitCode, 0);
        QCOMPARE(plain.exitCode, 0);
        QCOMPARE(with.out, plain.out);
        QCOMPARE(with.err, plain.err);
        // contentsOf compares raw bytes, so line endings and spacing of the table count as well.
        QCOMPARE(contentsOf(table), contentsOf(plainTable));

        const ShiftTableRead shifts = readShiftTableFile(table);
        QVERIFY2(shifts.ok(), qPrintable(shifts.error));
        const CalibrationRead read = readCalibrationFile(calibration);
        QVERIFY2(read.ok(), qPrintable(read.error));
        // No --height was given, and the 512 rows match the 512 table rows compared next.
        QCOMPARE(read.calibration.height, 512);
        QCOMPARE(read.calibration.deviation.order(), order);
        // floor(x + 0.5) sends halves up: a shift of 2.5 becomes 3 and -2.5 becomes -2, the
        // rounding the table is held to.
        for (int y = 0; y < 512; ++y)
            QCOMPARE(std::floor(read.calibration.shiftAt(y) + 0.5),
                     double(shifts.shifts[std::size_t(y)]));
        // Only the generated parabola has known values; the example files have other names, so
        // endsWith picks it out. The five rows are symmetric: 13 at both ends, 3 at the quarters,
        // 0 in the middle.
        if (points.endsWith(QLatin1String("parabola.points"))) {
            for (auto [y, shift] : {std::pair{0, 13}, {128, 3}, {256, 0}, {384, 3}, {511, 13}})
                QCOMPARE(std::floor(read.calibration.shiftAt(y) + 0.5), double(shift));
        }
    }

    // --json keeps its document; the table goes to standard output only
    // when no output file is named.
    void standardOutput() {
        QTemporaryDir folder;
        const QString points = QFINDTESTDATA("../examples/cubic.points");
        const QString calibration = folder.filePath(QStringLiteral("cal.json"));
        // The JSON of a run without --calibration is the reference the run with it must match byte
        // for byte.
        const CliRun json = runRowshiftCli({"fit", "--points", points, "--json"});
        const CliRun jsonWith =
            runRowshiftCli({"fit", "--points", points, "--json", "--calibration", calibration});
        QCOMPARE(jsonWith.exitCode, 0);
        QCOMPARE(jsonWith.out, json.out);
        // A calibration file alone counts as a named output, so nothing is printed.
        const CliRun only =
            runRowshiftCli({"fit", "--points", points, "--calibration", calibration});
        QCOMPARE(only.exitCode, 0);
        QCOMPARE(only.out, QByteArray());
        // This reads the file as the last run left it; the earlier run with --json wrote the same
        // path.
        QVERIFY(readCalibrationFile(calibration).ok());
    }

    // For frames of another height: the same polynomial, zeroed over the
    // frame's own rows.
    void otherHeight() {
        QTemporaryDir folder;
        const QString calibration = folder.filePath(QStringLiteral("cal.json"));
        // The points were placed on 512-row frames; --height 2048 and --width 1024 ask for a
        // calibration of other frames.
        const CliRun run = runRowshiftCli(
            {"fit", "--points", QFINDTESTDATA("../examples/parabola-8bit.points"), "--order", "2",
             "--calibration", calibration, "--height", "2048", "--width", "1024"});
        QCOMPARE(run.exitCode, 0);
        const CalibrationRead read = readCalibrationFile(calibration);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.calibration.height, 2048);
        QCOMPARE(read.calibration.width, 1024);
        // The loop covers all 2048 rows, so a minimum of 0 shows that no rounded shift is negative
        // and at least one row has none.
        double smallest = INFINITY;
        for (int y = 0; y < 2048; ++y)
            smallest = std::min(smallest, std::floor(read.calibration.shiftAt(y) + 0.5));
        QCOMPARE(smallest, 0.0);
    }

    // Each row holds options appended after fit --points, the expected exit code and text that
    // standard error must contain. Option values refused give 2; a calibration path that collides
    // with a folder or another file gives 1.
    void refused_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // --height with no --calibration at all.
        QTest::newRow("height without a calibration")
            << QStringList{"--height", "100"} << 2 << "go with --calibration";
        // "@" becomes the scratch folder, so the calibration path lies inside it and would be seen
        // by the entry check.
        QTest::newRow("height 0") << QStringList{"--calibration", "@/cal.json", "--height", "0"}
                                  << 2 << "--height must be a whole number";
        QTest::newRow("width beyond the limit")
            << QStringList{"--calibration", "@/cal.json", "--width", "9999999"} << 2
            << "--width must be a whole number";
        // "@" alone turns into the scratch folder itself, an existing directory.
        QTest::newRow("calibration is a folder")
            << QStringList{"--calibration", "@"} << 1 << "folder";
        QTest::newRow("calibration over the table")
            << QStringList{"-o", "@/t", "--calibration", "@/t"} << 1 << "is the table file";
        QTest::newRow("calibration over the points")
            << QStringList{"--calibration", "@/p.points"} << 1 << "is the points file";
    }
    // Refused with the reason, and nothing is written.
    void refused() {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir folder;
        const QString points = folder.filePath(QStringLiteral("p.points"));
        writePlainly(points, contentsOf(QFINDTESTDATA("../examples/cubic.points")));
        // Replaces "@" in every option, so both -o and --calibration in the same row point at the
        // same file inside the folder.
        options.replaceInStrings(QStringLiteral("@"), folder.path());
        const CliRun run = runRowshiftCli(QStringList{"fit", "--points", points} + options);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.errText().contains(message), qPrintable(run.errText()));
        // The folder held only p.points before the run, so any partial table or calibration would
        // lengthen this list.
        QCOMPARE(entriesOf(folder.path()), QStringList{QStringLiteral("p.points")});
    }
};

ROWSHIFT_TEST_MAIN(CliFitCalibrationTest)
#include "tst_cli_fitcalibration.moc"
