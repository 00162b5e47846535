// rowshift-cli centroid, find --events and spectrum --events, run as their
// users run them.

#include "CliRunner.h"
#include "Hdf5Fixtures.h"
#include "SyntheticPhotonFrames.h"
#include "TestFiles.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace rowshift;

namespace {

// The line's x at row y. At y = 0 it is 60 + 5 = 65, at y = 100 it is 61, and at y = 199 it is 60
// + 4.9005 + 1.99 = 66.8905.
double bow(double y) {
    return 60 + 0.0005 * (y - 100) * (y - 100) + 0.01 * y;
}

// Photons on a bowed line over a background, as CSV with x and y in the
// columns named (so that a transposed list can be written as well).
QByteArray lineEventsCsv(bool transposed) {
    // A fixed seed 5, so the plain and the transposed lists hold the same numbers.
    std::mt19937 random(5);
    // y spans 0..199 and background x spans 0..127, inside the 128 x 200 frame the tests pass to
    // find.
    std::uniform_real_distribution<double> anyY(0, 199), anyX(0, 127);
    std::normal_distribution<double> across(0, 0.4);
    // Only the header differs when transposed: the first column still holds the x values but is
    // named y.
    QByteArray text = transposed ? "y,x,weight\n" : "x,y,weight\n";
    for (int i = 0; i < 3000; ++i) {
        // Two events in three lie on the line and every third is background, giving 2000 and 1000
        // of the 3000.
        const bool line = i % 3 != 0;
        const double y = anyY(random);
        const double x = line ? bow(y) + across(random) : anyX(random);
        // Each number gets ten significant digits, and each event a weight of 1.
        text += QByteArray::number(x, 'g', 10) + ',' + QByteArray::number(y, 'g', 10) + ",1\n";
    }
    return text;
}

// Bytes that are not a JSON object give an empty object, so the lookups that follow fail their
// comparisons.
QJsonObject jsonOf(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

class TestEventsCli : public QObject {
    Q_OBJECT

private slots:
    // The folder belongs to the object and is shared by the tests in turn; init only checks that
    // it was made. Files from one test can still be there for the next.
    void init() { QVERIFY(m_folder.isValid()); }
    void centroidWritesEveryFramesPhotons();
    void centroidRefusesWhatWouldLoseData_data();
    void centroidRefusesWhatWouldLoseData();
    void findAndSpectrumFromEvents();
    void spectrumFrameAndEnergyAxis_data();
    void spectrumFrameAndEnergyAxis();
    void eventOptionsAreChecked_data();
    void eventOptionsAreChecked();
    void transposeSwapsTheAxes();
    void spectrumFollowsTheCalibrationOrNone();
    void badEventListsAreNamed();

private:
    QString path(const char* name) const { return m_folder.filePath(QLatin1String(name)); }
    // line.csv and the calibration find --events makes of it, cal.json.
    void writeLineAndCalibration() {
        writePlainly(path("line.csv"), lineEventsCsv(false));
        const CliRun found = runRowshiftCli(
            {QStringLiteral("find"), QStringLiteral("--events"), QStringLiteral("--width"),
             QStringLiteral("128"), QStringLiteral("--height"), QStringLiteral("200"),
             QStringLiteral("-o"), path("cal.json"), path("line.csv")});
        QVERIFY2(found.exitCode == 0, found.err);
    }
    QTemporaryDir m_folder;
};

void TestEventsCli::centroidWritesEveryFramesPhotons() {
    PhotonFrameRecipe recipe;
    recipe.width = recipe.height = 64;
    const auto first = scatteredPhotons(recipe, 12, 5, 1, 3);
    const auto second = scatteredPhotons(recipe, 9, 5, 2, 3);
    recipe.seed = 2;
    const std::vector<Frame> frames{photonFrame(recipe, first), photonFrame(recipe, second)};
    // Both frames go into one dataset.
    QVERIFY(writeFramesHdf5(path("frames.h5"), QStringLiteral("/entry/data"), frames));
    const QString input = path("frames.h5") + QStringLiteral(":/entry/data");

    // Without -o, the CSV goes to standard output and the summary to standard error.
    const CliRun csv = runRowshiftCli({QStringLiteral("centroid"), input});
    QCOMPARE(csv.exitCode, 0);
    const QList<QByteArray> lines = csv.out.trimmed().split('\n');
    QCOMPARE(lines.first(), QByteArray("x,y,frame,intensity"));
    // A header plus 12 + 9 events, and no blank line.
    QCOMPARE(lines.size(), 1 + 12 + 9);
    QCOMPARE(lines.count(QByteArray()), 0);
    // The last event comes from the second frame, numbered 1, so frames are counted from 0.
    QVERIFY(lines.last().split(',').at(2) == "1");
    QVERIFY2(csv.errText().contains(QLatin1String("2 frame(s), 21 events")), csv.err);

    // With --json and -o, the list goes to the HDF5 dataset and the JSON summary to standard
    // output, leaving standard error empty.
    const CliRun json =
        runRowshiftCli({QStringLiteral("centroid"), QStringLiteral("--json"), QStringLiteral("-o"),
                        path("events.h5") + QStringLiteral(":/entry/events"), input});
    QCOMPARE(json.exitCode, 0);
    QVERIFY(json.err.isEmpty());
    const QJsonObject summary = jsonOf(json.out);
    QCOMPARE(summary[QStringLiteral("totals")][QStringLiteral("events")].toInt(), 21);
    QCOMPARE(summary[QStringLiteral("frames")].toArray().size(), 2);
    // The HDF5 list is an input find and spectrum read.
    const CliRun again = runRowshiftCli({QStringLiteral("find"), QStringLiteral("--events"),
                                         path("events.h5") + QStringLiteral(":/entry/events")});
    QCOMPARE(again.exitCode, 1); // 21 scattered photons hold no line...
    QVERIFY2(again.errText().contains(QLatin1String("photons")), again.err); // ...but were read

    // A hot pixel in every frame lights a photon in each; the mask that
    // names it leaves the photons alone.
    std::vector<Frame> hot = frames;
    // Pixel (50, 50) is set to 300 in each frame, whatever its sample type.
    for (Frame& frame : hot)
        visitSampleType(frame.type(), [&](auto zero) {
            using T = decltype(zero);
            frame.row<T>(50)[50] = T(300); // as bright as a photon
        });
    QVERIFY(writeFramesHdf5(path("hot.h5"), QStringLiteral("/entry/data"), hot));
    // A mask frame that is non-zero only at (50, 50).
    Frame mask(recipe.width, recipe.height, SampleType::UInt16);
    mask.row<std::uint16_t>(50)[50] = 1;
    QVERIFY(writeFramesHdf5(path("mask.h5"), QStringLiteral("/mask"), {mask}));
    const QString hotInput = path("hot.h5") + QStringLiteral(":/entry/data");
    // Unmasked, the hot pixel adds one event per frame, 21 + 2 = 23; masked, only the 21 photons
    // remain.
    for (const auto& [masked, events] : {std::pair{false, 23}, std::pair{true, 21}}) {
        QStringList arguments{QStringLiteral("centroid"), hotInput};
        if (masked)
            arguments << QStringLiteral("--mask") << path("mask.h5") + QStringLiteral(":/mask");
        const CliRun run = runRowshiftCli(arguments);
        QCOMPARE(run.exitCode, 0);
        // A header line plus one line per event.
        QCOMPARE(run.out.trimmed().split('\n').size(), 1 + events);
    }

    // A dark frame of another size is refused with its file named.
    PhotonFrameRecipe small = recipe;
    small.width = small.height = 32;
    // A 32 x 32 dark against 64 x 64 frames.
    QVERIFY(writeFramesHdf5(path("dark.h5"), QStringLiteral("/dark"), {photonFrame(small, {})}));
    const QString dark = path("dark.h5") + QStringLiteral(":/dark");
    const CliRun darkRun = runRowshiftCli({QStringLiteral("centroid"), QStringLiteral("--dark"),
                                           dark, QStringLiteral("-o"), path("dark.csv"), input});
    QCOMPARE(darkRun.exitCode, 1);
    // The message names the dark in native separators, inside the quotes.
    QVERIFY2(darkRun.errText().contains(
                 QStringLiteral("(dark frame \"%1\")").arg(QDir::toNativeSeparators(dark))),
             darkRun.err);
    // The refusal leaves no output file behind.
    QVERIFY(!QFile::exists(path("dark.csv")));
}

void TestEventsCli::centroidRefusesWhatWouldLoseData_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // --json without -o is a usage error with exit 2; the output over the input and the missing
    // input are run-time failures with exit 1.
    QTest::newRow("--json without -o")
        << QStringList{QStringLiteral("--json"), QStringLiteral("in.tif")} << 2
        << QStringLiteral("--json needs -o");
    QTest::newRow("output over the input")
        << QStringList{QStringLiteral("-o"), QStringLiteral("in.tif"), QStringLiteral("in.tif")}
        << 1 << QStringLiteral("is an input");
    QTest::newRow("missing input")
        << QStringList{QStringLiteral("-o"), QStringLiteral("e.csv"), QStringLiteral("none.tif")}
        << 1 << QStringLiteral("none.tif");
    QTest::newRow("bad estimator") << QStringList{QStringLiteral("--estimator"),
                                                  QStringLiteral("gauss"), QStringLiteral("in.tif")}
                                   << 2 << QStringLiteral("com or eta");
}

void TestEventsCli::centroidRefusesWhatWouldLoseData() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // in.tif is not a TIFF; every refusal must leave its bytes as they were.
    writePlainly(path("in.tif"), "not a tiff, but kept as it is");
    const CliRun run =
        runRowshiftCli(QStringList{QStringLiteral("centroid")} + arguments, m_folder.path());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errText().contains(message), run.err);
    QCOMPARE(contentsOf(path("in.tif")), QByteArray("not a tiff, but kept as it is"));
    // No refusal may write the output.
    QVERIFY(!QFile::exists(path("e.csv")));
}

void TestEventsCli::findAndSpectrumFromEvents() {
    writePlainly(path("line.csv"), lineEventsCsv(false));
    const CliRun found = runRowshiftCli(
        {QStringLiteral("find"), QStringLiteral("--events"), QStringLiteral("--width"),
         QStringLiteral("128"), QStringLiteral("--height"), QStringLiteral("200"),
         QStringLiteral("-o"), path("cal.json"), QStringLiteral("--plot"), path("find.png"),
         path("line.csv")});
    QVERIFY2(found.exitCode == 0, found.err);
    // The report on standard error must mention cross-validation.
    QVERIFY2(found.errText().contains(QLatin1String("cross-validation")), found.err);
    QVERIFY(QFile::exists(path("find.png")));
    const QJsonObject calibration = jsonOf(contentsOf(path("cal.json")));
    // The calibration keeps the width that was given.
    QCOMPARE(calibration[QStringLiteral("width")].toInt(), 128);

    QStringList spectrum{QStringLiteral("spectrum"),
                         QStringLiteral("--events"),
                         QStringLiteral("--calibration"),
                         path("cal.json"),
                         QStringLiteral("--oversample"),
                         QStringLiteral("4"),
                         path("line.csv")};
    const CliRun csv = runRowshiftCli(spectrum);
    QVERIFY2(csv.exitCode == 0, csv.err);
    QVERIFY(csv.out.startsWith("column,counts,pixels,error\n"));
    // A header line plus one line per bin: 128 columns times 4.
    QCOMPARE(csv.out.count('\n'), 1 + 128 * 4);
    // `<<` appends to `spectrum` itself, so this run is the same arguments with --json added.
    const CliRun json = runRowshiftCli(spectrum << QStringLiteral("--json"));
    QVERIFY2(json.exitCode == 0, json.err);
    const QJsonObject document = jsonOf(json.out);
    // Counted plus outside must equal the 3000 events written.
    QCOMPARE(document[QStringLiteral("totals")][QStringLiteral("counts")].toDouble() +
                 document[QStringLiteral("outside")].toDouble(),
             3000.0);
    // A 0.4 px wide line comes out well under a pixel wide... (FWHM 0.94)
    QVERIFY2(document[QStringLiteral("fwhm")].toDouble() < 1.3, json.out);
}

void TestEventsCli::spectrumFrameAndEnergyAxis_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("width"); // of the frame the spectrum covers
    QTest::addColumn<double>("dispersion");
    QTest::addColumn<double>("zero"); // NaN: the main peak's centre
    const double none = std::nan("");
    // With no options, the frame is the calibration's 128 columns.
    QTest::newRow("the calibration's frame") << QStringList{} << 128 << none << none;
    QTest::newRow("--width --height")
        << QStringList{QStringLiteral("--width"), QStringLiteral("64"), QStringLiteral("--height"),
                       QStringLiteral("150")}
        << 64 << none << none;
    // A dispersion alone: the zero is taken from the main peak.
    QTest::newRow("--dispersion, zero auto")
        << QStringList{QStringLiteral("--dispersion"), QStringLiteral("-0.5")} << 128 << -0.5
        << none;
    QTest::newRow("--dispersion --zero")
        << QStringList{QStringLiteral("--dispersion"), QStringLiteral("0.25"),
                       QStringLiteral("--zero"), QStringLiteral("60")}
        << 128 << 0.25 << 60.0;
}

void TestEventsCli::spectrumFrameAndEnergyAxis() {
    QFETCH(QStringList, options);
    QFETCH(int, width);
    QFETCH(double, dispersion);
    QFETCH(double, zero);
    // Remade for each row; find writes cal.json again.
    writeLineAndCalibration();
    const QStringList spectrum = QStringList{QStringLiteral("spectrum"),
                                             QStringLiteral("--events"),
                                             QStringLiteral("--calibration"),
                                             path("cal.json"),
                                             QStringLiteral("--oversample"),
                                             QStringLiteral("2"),
                                             path("line.csv")} +
                                 options;
    const CliRun csv = runRowshiftCli(spectrum);
    QVERIFY2(csv.exitCode == 0, csv.err);
    const bool energy = !std::isnan(dispersion);
    QVERIFY(csv.out.startsWith(energy ? "column,counts,pixels,error,energy\n"
                                      : "column,counts,pixels,error\n"));
    // A header line plus width * 2 bins at oversample 2.
    QCOMPARE(csv.out.count('\n'), 1 + width * 2);
    // Background photons beyond a narrower frame are left out, and said so.
    QCOMPARE(csv.errText().contains(QLatin1String("beyond the 64 x 150 frame")), width == 64);

    const CliRun json = runRowshiftCli(spectrum + QStringList{QStringLiteral("--json")});
    QVERIFY2(json.exitCode == 0, json.err);
    const QJsonObject document = jsonOf(json.out);
    QCOMPARE(document[QStringLiteral("width")].toInt(), width);
    QCOMPARE(document[QStringLiteral("totals")][QStringLiteral("counts")].toDouble() +
                 document[QStringLiteral("outside")].toDouble(),
             3000.0);
    // Per-bin arrays, with an energy array only when a dispersion was given.
    const QJsonObject bins = document[QStringLiteral("bins")].toObject();
    QCOMPARE(bins[QStringLiteral("counts")].toArray().size(), width * 2);
    QCOMPARE(bins.contains(QStringLiteral("energy")), energy);
    if (!energy)
        return;
    const QJsonObject axis = document[QStringLiteral("energyAxis")].toObject();
    QCOMPARE(axis[QStringLiteral("dispersion")].toDouble(), dispersion);
    const double zeroFound = axis[QStringLiteral("zero")].toDouble();
    if (std::isnan(zero)) // the line, straightened, lies about where it starts
        QVERIFY2(std::abs(zeroFound - document[QStringLiteral("peakColumn")].toDouble()) < 0.5,
                 json.out);
    else
        QCOMPARE(zeroFound, zero);
    // Bin 9's energy must be (column - zero) * dispersion, using the zero the run reports.
    const double column = bins[QStringLiteral("column")].toArray()[9].toDouble();
    QCOMPARE(bins[QStringLiteral("energy")].toArray()[9].toDouble(),
             (column - zeroFound) * dispersion);
}

void TestEventsCli::eventOptionsAreChecked_data() {
    QTest::addColumn<QStringList>("arguments"); // after the command
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // The names are relative; the runs happen inside the folder where writeLineAndCalibration put
    // the files.
    const QStringList spectrum{QStringLiteral("spectrum"), QStringLiteral("--events"),
                               QStringLiteral("--calibration"), QStringLiteral("cal.json"),
                               QStringLiteral("line.csv")};
    const QStringList find{QStringLiteral("find"), QStringLiteral("--events"),
                           QStringLiteral("line.csv")};
    // Parse errors of the options exit with 2.
    QTest::newRow("spectrum --width 0")
        << spectrum + QStringList{QStringLiteral("--width"), QStringLiteral("0")} << 2
        << QStringLiteral("--width must be a whole number from 1");
    QTest::newRow("find --height x")
        << find + QStringList{QStringLiteral("--height"), QStringLiteral("x")} << 2
        << QStringLiteral("--height must be a whole number from 1");
    QTest::newRow("--zero without --dispersion")
        << spectrum + QStringList{QStringLiteral("--zero"), QStringLiteral("60")} << 2
        << QStringLiteral("--zero needs --dispersion");
    QTest::newRow("--dispersion 0")
        << spectrum + QStringList{QStringLiteral("--dispersion"), QStringLiteral("0")} << 2
        << QStringLiteral("--dispersion must be a number other than 0");
    QTest::newRow("--max-drift without --align")
        << spectrum + QStringList{QStringLiteral("--max-drift"), QStringLiteral("3")} << 2
        << QStringLiteral("--max-drift needs --align");
    QTest::newRow("--reference of a list")
        << spectrum + QStringList{QStringLiteral("--align"), QStringLiteral("--reference"),
                                  QStringLiteral("x")}
        << 2 << QStringLiteral("--reference must be a list number");
    // --width 64 gives columns 0:63, so 0:100 is refused at run time with exit 1.
    QTest::newRow("columns beyond --width")
        << spectrum + QStringList{QStringLiteral("--width"),   QStringLiteral("64"),
                                  QStringLiteral("--columns"), QStringLiteral("0:100"),
                                  QStringLiteral("-o"),        QStringLiteral("out.csv")}
        << 1 << QStringLiteral("outside the frame's 0:63");
    // Neither file exists yet: the plot would replace the CSV.
    QTest::newRow("-o and --plot one new file")
        << spectrum + QStringList{QStringLiteral("-o"), QStringLiteral("out.csv"),
                                  QStringLiteral("--plot"), QStringLiteral("out.csv")}
        << 1 << QStringLiteral("name the same file");
}

void TestEventsCli::eventOptionsAreChecked() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    writeLineAndCalibration();
    const CliRun run = runRowshiftCli(arguments, m_folder.path());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errText().contains(message), run.err);
    // Whichever refusal it was, out.csv must never be written.
    QVERIFY(!QFile::exists(path("out.csv")));
}

void TestEventsCli::transposeSwapsTheAxes() {
    writePlainly(path("line.csv"), lineEventsCsv(false));
    writePlainly(path("swapped.csv"), lineEventsCsv(true));
    QStringList common{QStringLiteral("find"),   QStringLiteral("--events"),
                       QStringLiteral("--json"), QStringLiteral("--width"),
                       QStringLiteral("128"),    QStringLiteral("--height"),
                       QStringLiteral("200")};
    // The plain list read as it is.
    const CliRun plain = runRowshiftCli(common + QStringList{path("line.csv")});
    // "y,x" columns hold the same numbers with their names exchanged: x and
    // y read swapped, and --transpose swaps them back.
    const CliRun swapped =
        runRowshiftCli(common + QStringList{QStringLiteral("--transpose"), path("swapped.csv")});
    QVERIFY2(plain.exitCode == 0 && swapped.exitCode == 0, plain.err + swapped.err);
    // The shifts of the two runs must be identical.
    QCOMPARE(jsonOf(plain.out)[QStringLiteral("shifts")],
             jsonOf(swapped.out)[QStringLiteral("shifts")]);
}

// A calibration find --events --transpose made is followed without
// --transpose again, as frames follow theirs; without any calibration the
// photons are summed where they landed, for straight lines.
void TestEventsCli::spectrumFollowsTheCalibrationOrNone() {
    writePlainly(path("swapped.csv"), lineEventsCsv(true));
    const CliRun found = runRowshiftCli(
        {QStringLiteral("find"), QStringLiteral("--events"), QStringLiteral("--transpose"),
         QStringLiteral("--width"), QStringLiteral("128"), QStringLiteral("--height"),
         QStringLiteral("200"), QStringLiteral("-o"), path("cal.json"), path("swapped.csv")});
    QVERIFY2(found.exitCode == 0, found.err);
    // The calibration records that it was made transposed.
    QCOMPARE(jsonOf(contentsOf(path("cal.json")))[QStringLiteral("transposed")].toBool(), true);
    const QStringList spectrum{QStringLiteral("spectrum"), QStringLiteral("--events"),
                               QStringLiteral("--json"), QStringLiteral("--calibration"),
                               path("cal.json")};
    // One run passes --transpose and the other leaves it to the calibration; all their results
    // must match.
    const CliRun told =
        runRowshiftCli(spectrum + QStringList{QStringLiteral("--transpose"), path("swapped.csv")});
    const CliRun followed = runRowshiftCli(spectrum + QStringList{path("swapped.csv")});
    QVERIFY2(told.exitCode == 0 && followed.exitCode == 0, told.err + followed.err);
    // Only background photons at the frame's edges are moved off it (half
    // of them were when the calibration was not followed).
    const QJsonObject document = jsonOf(followed.out);
    QVERIFY2(document[QStringLiteral("outside")].toDouble() < 30, followed.err);
    QCOMPARE(document[QStringLiteral("outside")], jsonOf(told.out)[QStringLiteral("outside")]);
    // The bins must be identical, not just close.
    QCOMPARE(document[QStringLiteral("bins")], jsonOf(told.out)[QStringLiteral("bins")]);
    QVERIFY(document[QStringLiteral("fwhm")].toDouble() < 1.3);

    // No calibration: the bowed line summed as it lies is broad, every
    // photon counted, the frame as large as the photons need.
    const CliRun straight = runRowshiftCli({QStringLiteral("spectrum"), QStringLiteral("--events"),
                                            QStringLiteral("--transpose"), QStringLiteral("--json"),
                                            path("swapped.csv")});
    QVERIFY2(straight.exitCode == 0, straight.err);
    const QJsonObject plain = jsonOf(straight.out);
    // With no calibration, the JSON holds null for it.
    QCOMPARE(plain[QStringLiteral("calibration")], QJsonValue(QJsonValue::Null));
    // No frame is given, so every one of the 3000 events is counted.
    QCOMPARE(plain[QStringLiteral("totals")][QStringLiteral("counts")].toDouble(), 3000.0);
    // The unstraightened bow is wider than 3 px.
    QVERIFY(plain[QStringLiteral("fwhm")].toDouble() > 3);
}

void TestEventsCli::badEventListsAreNamed() {
    writePlainly(path("bad.csv"), "x,y\n1,2\n3\n");
    // An empty JSON object as the calibration.
    writePlainly(path("cal.json"), "{}");
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("find"), QStringLiteral("--events"), QStringLiteral("-o"),
                      path("out.json"), path("bad.csv")},
          QStringList{QStringLiteral("spectrum"), QStringLiteral("--events"),
                      QStringLiteral("--calibration"), path("cal.json"), QStringLiteral("-o"),
                      path("out.json"), path("bad.csv")}}) {
        const CliRun run = runRowshiftCli(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!QFile::exists(path("out.json")));
        // Either file may be named, whichever is read and refused first.
        QVERIFY2(run.errText().contains(QLatin1String("bad.csv")) ||
                     run.errText().contains(QLatin1String("cal.json")),
                 run.err);
    }
    // find alone, with no calibration, must name the bad line.
    const CliRun find =
        runRowshiftCli({QStringLiteral("find"), QStringLiteral("--events"), path("bad.csv")});
    QVERIFY2(find.errText().contains(QLatin1String("line 3")), find.err);
}

ROWSHIFT_TEST_MAIN(TestEventsCli)
#include "tst_events_cli.moc"
