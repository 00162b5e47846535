/*
 * Runs the rowshift-cli executable as a child process, through runRowshiftCli, in scratch folders
 * and checks its fit, apply and profile commands: exit statuses 0, 1 and 2, what goes to standard
 * output or standard error, the JSON reports, warnings, refusals of bad input and unusable output
 * folders, and that no input is ever written over. Helpers build points files on known curves, a
 * fixed shift table and 16-bit grey pictures; Scratch owns a QTemporaryDir that is removed with
 * it. Expected images come from the library's own correctedFrame and correctedGrey16Frame, so the
 * tool is checked against the same correction the library performs.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "CanvasFixtures.h"
#include "CliRunner.h"
#include "FileSizeLimit.h"
#include "imageops/FrameCorrection.h"
#include "io/ImageFiles.h"
#include "io/TextExports.h"
#include "model/ControlPoints.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <array>
#include <cmath>
#include <unistd.h>

using namespace rowshift;

// rowshift-cli's own behaviour: its command line, its diagnostics, and what
// it does with bad input, unusable folders and the inputs themselves.

namespace {

using Table = std::array<std::int16_t, 512>;

// Every row shifted, by 0 to 39 columns.
Table sampleTable() {
    // Row i gets i * 7 mod 40, so row 6 gets 42 mod 40 = 2 and no value reaches 40.
    Table table{};
    for (int i = 0; i < 512; ++i)
        table[std::size_t(i)] = std::int16_t(i * 7 % 40);
    return table;
}

// The points 1..8 at their start-up heights on x = curve(y), A and B on x = 256.
template <typename Curve> QByteArray pointsOn(Curve curve) {
    // Indexes 0 and 1, A and B, keep their start-up positions; only the later points are moved
    // onto the curve, each at its start-up height.
    PointCoordinates Px = defaultPx();
    for (int i = 2; i < ControlPointCount; ++i)
        Px[i] = float(curve(double(defaultPy()[i])));
    return pointsText(Px, defaultPy());
}

// Exactly on x = 300 + 2t + t^3 / 8, t = (y - 256) / 32, in single precision.
QByteArray cubicPoints() {
    // At y = 288, t = 1 and x = 302.125; at t = 7, x = 300 + 14 + 42.875 = 356.875, which is where
    // the "356" that later tests search for comes from.
    return pointsOn([](double y) {
        const double t = (y - 256) / 32;
        return 300 + 2 * t + t * t * t / 8;
    });
}

// Points placed by hand on a steep parabola: order 6 runs through each and
// swings out beyond the lowest.
const QByteArray HandPlacedPoints = "237,10\n237,500\n285,32\n259,96\n246,160\n237,224\n"
                                    "237,288\n246,352\n259,416\n285,480\n";

// Hidden entries are listed too, so a dot-named temporary file left behind would show up in the
// comparisons; sorting makes the lists comparable with literal ones.
QStringList entriesOf(const QString& folder) {
    QStringList entries =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    entries.sort();
    return entries;
}

// Each sample is cut to 16 bits by the quint16 cast, wrapping modulo 65536, so the picture uses
// the high byte and the low byte alike.
QImage grey16Picture(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale16);
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<quint16*>(image.scanLine(row));
        for (int column = 0; column < width; ++column)
            line[column] = quint16(row * 97 + column * 131); // 16 bits in use
    }
    return image;
}

// On a parse error the warning names it and an empty object comes back, so every later field
// lookup fails visibly instead of the slot crashing.
QJsonObject jsonOf(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << error.errorString();
    return document.object();
}

// A scratch folder holding a points file, a table and a few images.
struct Scratch {
    // Deleted with the Scratch, taking every file the test wrote with it.
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }
    // Parent folders are made first so names like "out/a.bmp" work; on failure it only warns and
    // still returns the path, leaving the later checks to fail.
    QString write(const QString& name, const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning() << "could not write" << name;
        return path(name);
    }
    QString image(const QString& name, const QImage& image, const char* format) const {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        if (!image.save(path(name), format))
            qWarning() << "could not save" << name;
        return path(name);
    }
    // Writes sampleTable in the table format, always under the name shifts.table, and returns its
    // path.
    QString table() const { return write("shifts.table", shiftTableText(sampleTable())); }
};

} // namespace

class CliTest : public QObject {
    Q_OBJECT
private slots:
    // Order must be a whole number from 0 to 6: 7, −1, 3.5 and "four" are all refused with the
    // same range message.
    void helpAndUsageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("shown"); // in the output or, on errors, standard error
        const QStringList fit{"fit", "--points", "p.points"};
        const QStringList apply{"apply", "--table", "shifts.table", "-o", "out"};
        QTest::newRow("overview") << QStringList{"--help"} << 0 << "apply";
        QTest::newRow("fit help") << QStringList{"fit", "--help"} << 0 << "--order <N>";
        QTest::newRow("apply help") << QStringList{"apply", "-h"} << 0 << "--keep-depth";
        QTest::newRow("profile help") << QStringList{"profile", "--help"} << 0 << "IMAGE";
        QTest::newRow("no command") << QStringList{} << 2 << "Usage: rowshift-cli COMMAND";
        QTest::newRow("unknown command") << QStringList{"straighten"} << 2 << "unknown command";
        QTest::newRow("unknown option") << fit + QStringList{"--colour"} << 2 << "colour";
        QTest::newRow("order 7") << fit + QStringList{"--order", "7"} << 2 << "0 to 6";
        QTest::newRow("order -1") << fit + QStringList{"--order", "-1"} << 2 << "0 to 6";
        QTest::newRow("order 3.5") << fit + QStringList{"--order", "3.5"} << 2 << "0 to 6";
        QTest::newRow("order in words") << fit + QStringList{"--order", "four"} << 2 << "0 to 6";
        QTest::newRow("no points file") << QStringList{"fit", "-o", "t"} << 2 << "--points";
        QTest::newRow("extra argument") << fit + QStringList{"p.points"} << 2 << "unexpected";
        QTest::newRow("no table") << QStringList{"apply", "-o", "out", "a.bmp"} << 2 << "--table";
        QTest::newRow("no output folder")
            << QStringList{"apply", "--table", "shifts.table", "a.bmp"} << 2 << "-o OUTDIR";
        QTest::newRow("no images") << apply << 2 << "no IMAGE";
        QTest::newRow("jobs 0") << apply + QStringList{"--jobs", "0", "a.bmp"} << 2 << "--jobs";
        QTest::newRow("profile of nothing") << QStringList{"profile"} << 2 << "no IMAGE";
        QTest::newRow("profile of two")
            << QStringList{"profile", "a.bmp", "a.bmp"} << 2 << "only one";
    }
    // Help goes to standard output with status 0; a wrong command line is
    // named on standard error with status 2, and nothing is read or written.
    void helpAndUsageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, shown);
        // The files named in the rows do exist, so a refusal here comes from the command line
        // itself and not from a missing file.
        Scratch s;
        s.write("p.points", cubicPoints());
        s.table();
        s.image("a.bmp", patternedPicture(), "BMP");
        // Taken before the run so the final check proves the tool wrote nothing, not even on a
        // help request.
        const QStringList before = entriesOf(s.dir.path());

        const CliRun run = runRowshiftCli(arguments, s.dir.path());
        QCOMPARE(run.exitCode, exitCode);
        const QString text = QString::fromUtf8(exitCode == 0 ? run.out : run.err);
        QVERIFY2(text.contains(shown), qPrintable(text));
        // Each run writes to one stream only: help goes solely to output, errors solely to
        // standard error.
        if (exitCode == 0)
            QVERIFY(run.err.isEmpty());
        else
            QVERIFY(run.out.isEmpty());
        QCOMPARE(entriesOf(s.dir.path()), before);
    }

    // Points exactly on a cubic: no residual from order 3 on, the lower
    // orders far off, and order 3 recommended; the table is the fitted one.
    void diagnosticsOfPointsOnACubic() {
        // The fit is asked for order 3 with --json, writing the table to a file and the report to
        // standard output.
        Scratch s;
        const QString points = s.write("cubic.points", cubicPoints());
        const QString table = s.path("cubic.table");
        const CliRun run =
            runRowshiftCli({"fit", "--points", points, "--order", "3", "-o", table, "--json"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.err.isEmpty());
        const QJsonObject report = jsonOf(run.out);

        QCOMPARE(report["order"].toInt(), 3);
        QCOMPARE(report["criterion"].toString(), QStringLiteral("AICc"));
        QCOMPARE(report["recommendedOrder"].toInt(), 3);
        const QJsonArray orders = report["orders"].toArray();
        QCOMPARE(orders.size(), 7);
        for (int order = 0; order <= 6; ++order) {
            const QJsonObject o = orders[order].toObject();
            QCOMPARE(o["order"].toInt(), order);
            QVERIFY(o["solved"].toBool());
            const double rms = o["rms"].toDouble();
            // Below order 3 the fit misses the cubic by over a pixel RMS; from order 3 on it is
            // within 0.01.
            QVERIFY2(order < 3 ? rms > 1 : rms < 0.01, qPrintable(QString::number(rms)));
        }
        // With 8 points and 7 coefficients, n − k − 1 is 0 in the usual small-sample correction,
        // so AICc has no value and appears as null.
        QVERIFY(orders[6].toObject()["aicc"].isNull()); // undefined for 7 coefficients
        QVERIFY(orders[3].toObject()["aicc"].toDouble() < orders[4].toObject()["aicc"].toDouble());

        const QJsonArray coefficients = report["coefficients"].toArray();
        QCOMPARE(coefficients.size(), 4);
        QCOMPARE(coefficients[1].toObject()["power"].toInt(), 1);
        QCOMPARE(coefficients[1].toObject()["value"].toDouble(), 0.8125); // 2/32 + 3 * 256^2/8/32^3
        QCOMPARE(coefficients[1].toObject()["standardError"].toDouble(), 0.0);
        const QJsonArray residuals = report["points"].toArray();
        QCOMPARE(residuals.size(), 8);
        QCOMPARE(residuals[7].toObject()["point"].toString(), QStringLiteral("8"));
        // Point 8 lies at t = 7, where the cubic gives x = 356.875, which is 100.875 from x = 256.
        QCOMPARE(residuals[7].toObject()["deviation"].toDouble(), 100.875);
        QCOMPARE(residuals[7].toObject()["residual"].toDouble(), 0.0);
        QCOMPARE(report["rms"].toDouble(), 0.0);
        QVERIFY(report["warnings"].toArray().isEmpty());

        // The table went to the file, the same as in the document.
        QCOMPARE(report["table"].toString(), table);
        const QJsonArray shifts = report["shifts"].toArray();
        Table fromJson{};
        for (int i = 0; i < 512; ++i)
            fromJson[std::size_t(i)] = std::int16_t(shifts[i].toInt());
        // The shifts in the report, put back into a table and written out, match the file byte for
        // byte.
        QCOMPARE(contentsOf(table), shiftTableText(fromJson));

        // In plain text the same goes to standard error, the table to output.
        const CliRun text = runRowshiftCli({"fit", "--points", points, "--order", "3"});
        QCOMPARE(text.out, contentsOf(table));
        QVERIFY2(text.errText().contains(QStringLiteral("AICc recommends order 3")),
                 text.err.constData());
        QVERIFY(text.errText().contains(QStringLiteral("standard error")));
    }

    void warnsWhenTheCurveIsExtrapolated() {
        Scratch s;
        const QString points = s.write("hand.points", HandPlacedPoints);
        // Order 6 through these hand-placed points swings out below the lowest point, so the
        // bottom rows rely on extrapolation.
        const CliRun text = runRowshiftCli({"fit", "--points", points, "--order", "6"});
        QCOMPARE(text.exitCode, 0); // a warning, not a failure
        QVERIFY2(text.errText().contains(QStringLiteral("warning: the shifts near the bottom rows "
                                                        "are extrapolated")),
                 text.err.constData());
        const CliRun json = runRowshiftCli({"fit", "--points", points, "--order", "6", "--json"});
        const QJsonArray warnings = jsonOf(json.out)["warnings"].toArray();
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].toObject()["kind"].toString(), QStringLiteral("beyondPoints"));
        // The warning names row 0, and AICc still recommends order 2 for these points.
        QCOMPARE(warnings[0].toObject()["row"].toInt(), 0);
        QCOMPARE(jsonOf(json.out)["recommendedOrder"].toInt(), 2);

        // Order 2 follows the same points without any warning.
        const CliRun calm = runRowshiftCli({"fit", "--points", points, "--order", "2"});
        QVERIFY(!calm.errText().contains(QStringLiteral("warning")));
    }

    // Points bunched into the middle heights: order 5 hangs on hundredths of
    // a pixel at the top rows, and the warning names an order that does not.
    void warnsWhenTheFitIsIllConditioned() {
        Scratch s;
        // A and B sit at heights 10 and 500 while points 1 to 8 lie only between heights 100 and
        // 310.
        const QString points = s.write("bunched.points", "256,10\n256,500\n300,100\n301,130\n"
                                                         "301.5,160\n302,190\n302,220\n"
                                                         "302.5,250\n303,280\n304,310\n");
        const CliRun text = runRowshiftCli({"fit", "--points", points, "--order", "5"});
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.errText().contains(QStringLiteral("warning: the fit of order 5 is "
                                                        "ill-conditioned: moving point ")),
                 text.err.constData());
        QVERIFY(text.errText().contains(QStringLiteral("Order 3 is not; use it")));
        const CliRun json = runRowshiftCli({"fit", "--points", points, "--order", "5", "--json"});
        const QJsonArray warnings = jsonOf(json.out)["warnings"].toArray();
        // The ill-conditioning warning is taken as the last in the list.
        const QJsonObject ill = warnings.last().toObject();
        QCOMPARE(ill["kind"].toString(), QStringLiteral("illConditioned"));
        QCOMPARE(ill["lowerOrder"].toInt(), 3);
        // The change is in pixels: moving a point shifts the order 5 curve at the top rows by more
        // than one.
        QVERIFY(ill["change"].toDouble() > 1);
    }

    // Points that cannot be read or fitted: status 1, the reason with its
    // line, and the table file left as it was.
    void refusesPointsItCannotFit_data() {
        QTest::addColumn<QByteArray>("points");
        QTest::addColumn<QString>("reason");
        QList<QByteArray> lines = cubicPoints().split('\n');
        // The sixth line is the one the reader expects to hold point 3, so the error names both.
        lines[5] = "300;160";
        QTest::newRow("semicolon") << lines.join('\n') << "Line 6: expected point \"3\"";
        // Cutting the text at the last "356" drops the line of point 8 and everything after it.
        QTest::newRow("nine points") << cubicPoints().left(cubicPoints().lastIndexOf("356"))
                                     << "Line 11: expected point \"8\"";
        // A and B at one height 10 give no vertical direction to measure against.
        QTest::newRow("A and B level")
            << QByteArray("256,10\n300,10\n300,32\n300,96\n300,160\n300,224\n300,288\n300,352\n"
                          "300,416\n300,480\n")
            << "same height";
        // All eight points at height 32 make the fit's equations singular, reported as DET=0.
        QTest::newRow("points at one height")
            << QByteArray("256,10\n256,500\n300,32\n301,32\n302,32\n303,32\n304,32\n305,32\n"
                          "306,32\n307,32\n")
            << "DET=0";
        // A null QByteArray, unlike an empty one, stands for a points file that is never written.
        QTest::newRow("no such file") << QByteArray() << "does not exist";
    }
    void refusesPointsItCannotFit() {
        QFETCH(QByteArray, points);
        QFETCH(QString, reason);
        Scratch s;
        const QString pointsFile =
            points.isNull() ? s.path("missing.points") : s.write("p.points", points);
        // A table already in place must be left alone when the fit fails.
        const QString table = s.write("old.table", "kept\n");
        const CliRun run = runRowshiftCli({"fit", "--points", pointsFile, "-o", table});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains(reason), run.err.constData());
        QVERIFY(run.out.isEmpty());
        QCOMPARE(contentsOf(table), QByteArray("kept\n"));
    }

    void neverWritesOverItsInputFile_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("fit") << "fit";
        QTest::newRow("profile") << "profile";
    }
    void neverWritesOverItsInputFile() {
        QFETCH(QString, command);
        Scratch s;
        const QString input = command == QLatin1String("fit")
                                  ? s.write("p.points", cubicPoints())
                                  : s.image("a.bmp", patternedPicture(), "BMP");
        const QByteArray before = contentsOf(input);
        // The same file by another name.
        const QString sameFile = s.path("./sub/../") + QFileInfo(input).fileName();
        QVERIFY(QDir(s.dir.path()).mkdir("sub"));
        const QStringList arguments = command == QLatin1String("fit")
                                          ? QStringList{"fit", "--points", input, "-o", sameFile}
                                          : QStringList{"profile", input, "-o", sameFile};
        const CliRun run = runRowshiftCli(arguments);
        // The tool must see through the path to the same file and refuse with status 1.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains(QStringLiteral("not written over")), run.err.constData());
        QCOMPARE(contentsOf(input), before);
    }

    // Writing a table or profile to a full disk or a missing folder fails
    // loudly, never as a success.
    void writeFailuresAreReported() {
        Scratch s;
        const QString points = s.write("p.points", cubicPoints());
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        // The missing folder is not created for a single -o output file, so this write fails.
        const QString nowhere = s.path("missing/out.txt");
        QCOMPARE(runRowshiftCli({"fit", "--points", points, "-o", nowhere}).exitCode, 1);
        QCOMPARE(runRowshiftCli({"profile", image, "-o", nowhere}).exitCode, 1);
        // A missing input image for profile also gives status 1.
        QCOMPARE(runRowshiftCli({"profile", s.path("missing.bmp")}).exitCode, 1);

        for (const QStringList& arguments :
             {QStringList{"fit", "--points", points}, QStringList{"profile", image}}) {
            QProcess process;
            // On Linux, writing to /dev/full fails as if the disk were full, so the tool must
            // notice the failed write to standard output.
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
            process.start(QStringLiteral(ROWSHIFT_CLI_PATH), arguments);
            // Waits up to 300 seconds for the tool to finish.
            QVERIFY(process.waitForFinished(300'000));
            QCOMPARE(process.exitCode(), 1);
            QVERIFY(process.readAllStandardError().contains("standard output"));
        }
    }

    void applyRefusesMalformedTables_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("reason");
        const QByteArray good = shiftTableText(sampleTable());
        QTest::newRow("cut short")
            << good.left(good.indexOf("\n300,") + 1) << "Line 301: expected \"300,<shift>\"";
        QTest::newRow("negative shift") << QByteArray(good).replace("\n9,", "\n9,-") << "Line 10:";
        // The points file fails on its first line, so it is never taken for a table.
        QTest::newRow("a points file") << cubicPoints() << "Line 1:";
        QTest::newRow("no such file") << QByteArray() << "does not exist";
    }
    void applyRefusesMalformedTables() {
        QFETCH(QByteArray, table);
        QFETCH(QString, reason);
        Scratch s;
        const QString tableFile =
            table.isNull() ? s.path("missing.table") : s.write("bad.table", table);
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        const CliRun run =
            runRowshiftCli({"apply", "--table", tableFile, "-o", s.path("out"), image});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains(reason), run.err.constData());
        // The output folder is not created when the table is refused, since the table is read
        // first.
        QVERIFY(!QFileInfo::exists(s.path("out")));
    }

    // One bad image among good ones: the good ones are written, the bad
    // ones named with their reasons in the order given, and the status is
    // 1. However many run at once, the results are the same.
    void goesOnPastBadImages() {
        Scratch s;
        const QString table = s.table();
        // Of these five inputs two fail: one is not a readable bitmap and one does not exist; the
        // other three differ in format and size.
        const QStringList images{
            s.image("one.bmp", patternedPicture(), "BMP"),
            s.write("broken.bmp", "BM this is no bitmap"),
            s.image("two.png", patternedPicture(400, 600), "PNG"),
            s.path("missing.bmp"),
            s.image("three.bmp", patternedPicture(100, 100), "BMP"),
        };
        const CliRun parallel = runRowshiftCli(
            QStringList{"apply", "--table", table, "-o", s.path("par"), "--jobs", "3"} + images);
        QCOMPARE(parallel.exitCode, 1);
        const QString err = parallel.errText();
        // Error messages follow the order the images were given even with three running at once.
        QVERIFY2(err.indexOf("broken.bmp") >= 0 &&
                     err.indexOf("broken.bmp") < err.indexOf("missing.bmp"),
                 qPrintable(err));
        QVERIFY(err.contains(QStringLiteral("2 of 5 images failed")));
        // Standard error is captured by the runner, not a terminal, so no carriage-return progress
        // line may appear.
        QVERIFY(!err.contains(QLatin1Char('\r'))); // no progress line when not a terminal
        // Only the three good images are written, each under its own name.
        QCOMPARE(entriesOf(s.path("par")), (QStringList{"one.bmp", "three.bmp", "two.png"}));

        const CliRun serial = runRowshiftCli(
            QStringList{"apply", "--table", table, "-o", s.path("ser"), "--jobs", "1"} + images);
        // Serial and parallel runs must produce standard error byte for byte alike.
        QCOMPARE(serial.err, parallel.err); // the same messages in the same order
        for (const QString& name : entriesOf(s.path("par")))
            QVERIFY(contentsOf(s.path("par/" + name)) == contentsOf(s.path("ser/" + name)));
        // BMP output is compared byte for byte with the 24-bit BMP encoding of the expected frame.
        QCOMPARE(contentsOf(s.path("ser/one.bmp")),
                 bmp24Bytes(correctedFrame(patternedPicture(), sampleTable())));
    }

    void reportsAnUnusableOutputFolder_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("reason");
        // A plain file named as the output folder is refused, and so is a folder that would have
        // to be created below that file.
        QTest::newRow("a file") << "file"
                                << "is not a folder";
        QTest::newRow("below a file") << "file/out"
                                      << "could not create";
    }
    void reportsAnUnusableOutputFolder() {
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        Scratch s;
        s.write("file", "data");
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        const CliRun run =
            runRowshiftCli({"apply", "--table", s.table(), "-o", s.path(folder), image});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains(reason), run.err.constData());
        // The plain file is left as it was.
        QCOMPARE(contentsOf(s.path("file")), QByteArray("data"));
    }

    // Root writes anywhere, so this one speaks only for other users.
    void reportsAReadOnlyOutputFolder() {
        // geteuid of 0 means root, for whom the lock below does not stop writes.
        if (geteuid() == 0)
            QSKIP("root may write into a read-only folder");
        Scratch s;
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        QVERIFY(QDir(s.dir.path()).mkdir("locked"));
        // Leaves the owner read and list rights but no write right.
        QVERIFY(QFile::setPermissions(s.path("locked"), QFile::ReadOwner | QFile::ExeOwner));
        const CliRun run =
            runRowshiftCli({"apply", "--table", s.table(), "-o", s.path("locked"), image});
        // Write rights come back before any check, so a failing comparison, which returns at once,
        // still leaves a folder that QTemporaryDir can delete.
        QFile::setPermissions(s.path("locked"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.errText().contains(QStringLiteral("cannot write into the output folder")),
                 run.err.constData());
        // The refusal comes before any file is written into the locked folder.
        QVERIFY(entriesOf(s.path("locked")).isEmpty());
    }

    void createsAMissingOutputFolder() {
        Scratch s;
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        // Both missing levels, new and deeper, are created.
        const CliRun run =
            runRowshiftCli({"apply", "--table", s.table(), "-o", s.path("new/deeper"), image});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entriesOf(s.path("new/deeper")), QStringList{"a.bmp"});
    }

    // When the disk fills up, an earlier output keeps its old bytes and no
    // half-written or temporary file is left.
    void fullDiskLeavesOldOutputsWhole() {
        Scratch s;
        const QString table = s.table();
        const QString image = s.image("a.bmp", patternedPicture(), "BMP");
        const QString old = s.write("out/a.bmp", "an earlier result");
        CliRun run;
        {
            // FileSizeLimit lasts only for this block, so the limit is lifted again before the
            // checks that follow.
            const FileSizeLimit limit(64 * 1024); // inherited by the tool
            QVERIFY(limit.active());
            run = runRowshiftCli({"apply", "--table", table, "-o", s.path("out"), image});
        }
        QCOMPARE(run.exitCode, 1);
        // The failure is reported under the image's name.
        QVERIFY2(run.errText().contains(QStringLiteral("a.bmp")), run.err.constData());
        QCOMPARE(contentsOf(old), QByteArray("an earlier result"));
        // Only the old output remains: no temporary or half-written file sits beside it.
        QCOMPARE(entriesOf(s.path("out")), QStringList{"a.bmp"});
    }

    // An image whose output would replace an input, its own or another's,
    // or the output of an earlier image, is refused; every input keeps its
    // bytes.
    void neverWritesOverAnInput_data() {
        QTest::addColumn<QStringList>("images");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("refused");
        // Writing into the input's own folder would put the output onto the input itself.
        QTest::newRow("output folder is the input folder") << QStringList{"in/a.bmp"} << "in" << 1;
        QTest::newRow("same folder by another name")
            << QStringList{"in/a.bmp"} << "in/../in/." << 1;
        // a.jpg becomes out/a.png, which is the second input.
        QTest::newRow("output is another input")
            << QStringList{"in/a.jpg", "out/a.png"} << "out" << 2;
        // Both inputs become out/a.bmp; only the second is refused, since the first output is
        // already there.
        QTest::newRow("two inputs of one name")
            << QStringList{"in/a.bmp", "in2/a.bmp"} << "out" << 1;
        QTest::newRow("one input twice") << QStringList{"in/a.bmp", "in/./a.bmp"} << "out" << 1;
        // links/a.bmp is a symbolic link to in/a.bmp, so writing through it would change the
        // input.
        QTest::newRow("output is a link to the input") << QStringList{"in/a.bmp"} << "links" << 1;
    }
    void neverWritesOverAnInput() {
        QFETCH(QStringList, images);
        QFETCH(QString, folder);
        QFETCH(int, refused);
        Scratch s;
        s.image("in/a.bmp", patternedPicture(), "BMP");
        s.image("in2/a.bmp", patternedPicture(300, 300), "BMP");
        s.image("in/a.jpg", patternedPicture(), "JPEG");
        s.image("out/a.png", patternedPicture(), "PNG");
        QVERIFY(QDir(s.dir.path()).mkdir("links"));
        // Made in the scratch folder before the run so the links row has something to resolve.
        QVERIFY(QFile::link(s.path("in/a.bmp"), s.path("links/a.bmp")));
        QStringList paths;
        QList<QByteArray> before;
        for (const QString& image : images) {
            paths << s.path(image);
            before << contentsOf(s.path(image));
        }

        const CliRun run = runRowshiftCli(
            QStringList{"apply", "--table", s.table(), "-o", s.path(folder)} + paths);
        QCOMPARE(run.exitCode, 1);
        // Counts the refusals, which must match the number given in the row.
        QCOMPARE(run.errText().count(QStringLiteral("is not corrected")), refused);
        for (qsizetype i = 0; i < paths.size(); ++i)
            QVERIFY2(contentsOf(paths[i]) == before[i], qPrintable(paths[i]));
        // The link still shows the same bytes as its target, so the output did not replace the
        // link or write through it.
        QCOMPARE(contentsOf(s.path("in/a.bmp")), contentsOf(s.path("links/a.bmp")));
    }

    // A BMP, PNG or TIFF stays one; anything else becomes PNG, never lossy;
    // the name tells the format written. Pixels are the window's.
    void keepsLosslessFormats_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("written");
        // The output format follows the file's contents, not its extension: a JPEG named y.bmp
        // becomes y.png, an upper-case extension is kept, and a BMP without an extension gains
        // ".bmp".
        QTest::newRow("PNG") << "x.png" << QByteArray("PNG") << "x.png" << QByteArray("png");
        QTest::newRow("TIFF") << "x.tif" << QByteArray("TIFF") << "x.tif" << QByteArray("tiff");
        QTest::newRow("JPEG") << "x.jpg" << QByteArray("JPEG") << "x.png" << QByteArray("png");
        QTest::newRow("JPEG named .bmp")
            << "y.bmp" << QByteArray("JPEG") << "y.png" << QByteArray("png");
        QTest::newRow("upper-case BMP")
            << "Z.BMP" << QByteArray("BMP") << "Z.BMP" << QByteArray("bmp");
        QTest::newRow("BMP without extension")
            << "frame" << QByteArray("BMP") << "frame.bmp" << QByteArray("bmp");
    }
    void keepsLosslessFormats() {
        QFETCH(QString, input);
        QFETCH(QByteArray, format);
        QFETCH(QString, output);
        QFETCH(QByteArray, written);
        Scratch s;
        const QString image = s.image(input, patternedPicture(600, 400), format.constData());
        const CliRun run =
            runRowshiftCli({"apply", "--table", s.table(), "-o", s.path("out"), image});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(entriesOf(s.path("out")), QStringList{output});
        const QString result = s.path("out/" + output);
        // imageFormat reads the format from the written bytes, so a mismatched extension would
        // show here.
        QCOMPARE(QImageReader::imageFormat(result), written);
        const QImage expected = correctedFrame(loadImage(image).image, sampleTable());
        // BMP output is checked byte for byte; other formats only by decoded pixels.
        if (written == "bmp")
            QCOMPARE(contentsOf(result), bmp24Bytes(expected));
        else
            QCOMPARE(loadImage(result).image, expected);
    }

    // --keep-depth: 16-bit grey keeps its 16-bit samples; without it, the
    // window's 8 bits. 16-bit colour is refused rather than cut.
    void keepDepth_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("PNG") << "deep.png" << QByteArray("PNG");
        QTest::newRow("TIFF") << "deep.tif" << QByteArray("TIFF");
    }
    void keepDepth() {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        Scratch s;
        // 520 by 300 samples, with values spread over all 16 bits, so a loss of the low byte would
        // show.
        const QImage picture = grey16Picture(520, 300);
        const QString image = s.image(name, picture, format.constData());
        const QString table = s.table();

        const CliRun deep = runRowshiftCli(
            {"apply", "--keep-depth", "--table", table, "-o", s.path("deep"), image});
        QCOMPARE(deep.exitCode, 0);
        const QImage kept(s.path("deep/" + name));
        QCOMPARE(kept.format(), QImage::Format_Grayscale16);
        // With --keep-depth the output stays 16-bit grey and equals the library's 16-bit corrected
        // frame.
        QCOMPARE(kept, correctedGrey16Frame(picture, sampleTable()));

        const CliRun shallow =
            runRowshiftCli({"apply", "--table", table, "-o", s.path("shallow"), image});
        QCOMPARE(shallow.exitCode, 0);
        const QImage cut(s.path("shallow/" + name));
        QVERIFY(cut.format() != QImage::Format_Grayscale16);
        // Without it, the result is compared in RGB32 with the 8-bit corrected frame of the loaded
        // input.
        QCOMPARE(cut.convertToFormat(QImage::Format_RGB32),
                 correctedFrame(loadImage(image).image, sampleTable()));

        // A 16-bit colour picture, which --keep-depth must refuse rather than write at lower
        // depth.
        QImage colour(64, 64, QImage::Format_RGBX64);
        colour.fill(QColor(10, 20, 30));
        const QString colourImage = s.image("colour-" + name, colour, format.constData());
        const CliRun refused = runRowshiftCli(
            {"apply", "--keep-depth", "--table", table, "-o", s.path("colour"), colourImage});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.errText().contains(QStringLiteral("8 bits per colour channel")),
                 refused.err.constData());
        // Nothing is written into the output folder for the refused image.
        QVERIFY(entriesOf(s.path("colour")).isEmpty());
    }
};

ROWSHIFT_TEST_MAIN(CliTest)
#include "tst_cli.moc"
