/*
 * Runs the spectrum command of rowshift-cli as a child process on a synthetic drifting series and
 * checks its standard output, standard error, exit status and any files it writes. One temporary
 * folder holds every input: initTestCase writes the calibration and the series as HDF5, as a
 * multi-page TIFF and as a TIFF/HDF5 pair, then adds damaged and odd inputs. Each slot builds an
 * argument list, runs the command, and reads the result back through parseCsv or QJsonDocument.
 * Good runs must exit 0; refused inputs must exit 1 and usage errors 2, each with a one-line
 * message. Some slots write extra inputs of their own into the same folder.
 */
#include "TestMain.h"

#include "CliRunner.h"
#include "Hdf5Fixtures.h"
#include "SpectrumSeries.h"
#include "frame/FrameWriter.h"
#include "model/CalibrationFile.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <random>

using namespace rowshift;

// rowshift-cli spectrum on the synthetic series, written as HDF5 and TIFF,
// and on inputs it must refuse.

namespace {

// One spectrum read back from the command's CSV text, one vector per column. Energy stays empty
// for four-column text.
struct CsvSpectrum {
    std::vector<double> column, counts, pixels, error, energy;
    QString problem; // empty when the text had the expected form
};

// The CSV's form: "column,counts,pixels,error" (",energy" with a dispersion)
// and one plain line of numbers per bin.
CsvSpectrum parseCsv(const QByteArray& text) {
    // The result is returned with its problem set at the first fault, so callers must check
    // problem before using the vectors.
    CsvSpectrum csv;
    // Text ending in a newline splits into an empty last element, which the checks below require.
    const QList<QByteArray> lines = text.split('\n');
    const bool energy = !lines.isEmpty() && lines.first() == "column,counts,pixels,error,energy";
    // At least a header and the empty tail are needed; a header of any other form, or a missing
    // final newline, is refused.
    if (lines.size() < 2 || !(energy || lines.first() == "column,counts,pixels,error") ||
        !lines.last().isEmpty()) {
        csv.problem = QStringLiteral("no header or no final line end");
        return csv;
    }
    // Maps field position to output vector, so field f of each line goes to columns[f]. The energy
    // slot is only reached when the header has five names.
    std::vector<double>* columns[] = {&csv.column, &csv.counts, &csv.pixels, &csv.error,
                                      &csv.energy};
    const qsizetype fieldCount = energy ? 5 : 4;
    // Starts after the header and stops before the empty tail element.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(',');
        // Rejecting any 'e' refuses exponent notation such as 1e3, and rejecting spaces refuses
        // padded fields, so only plain decimal numbers pass.
        if (fields.size() != fieldCount || lines[i].contains('e') || lines[i].contains(' ')) {
            csv.problem =
                QStringLiteral("line %1: %2").arg(i + 1).arg(QString::fromLatin1(lines[i]));
            return csv;
        }
        for (qsizetype f = 0; f < fieldCount; ++f) {
            bool ok = false;
            // The value is pushed even when it does not parse, so all vectors stay the same
            // length. The problem is recorded and the loop goes on.
            columns[f]->push_back(fields[f].toDouble(&ok));
            if (!ok)
                csv.problem = QStringLiteral("line %1 is not numbers").arg(i + 1);
        }
    }
    return csv;
}

// Plain sum of the values, 0 for an empty vector. It is used to compare total counts between runs.
double total(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values)
        sum += value;
    return sum;
}

} // namespace

// One test object for the whole command. Every slot shares the folder and the series built when
// the object is created.
class SpectrumCliTest : public QObject {
    Q_OBJECT
private:
    // Removed with the object. initTestCase fails at once if it could not be created.
    QTemporaryDir m_folder;
    // The synthetic series with its frames, true drifts and calibration. The assertions below
    // expect 16 frames of 128 columns by 64 rows.
    SpectrumSeries m_series = spectrumSeries();

    QString path(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }
    QString calibration() const { return path("series.json"); }
    // The "file:/dataset" form the command takes for an HDF5 input.
    QString seriesH5() const { return path("series.h5") + QStringLiteral(":/entry/data"); }

    // Inputs the command must refuse, beside the good ones.
    void writeBadInputs() {
        // Builds a layout entry for writeHdf5File from a dataset path, its dimensions and its
        // on-disk element type.
        auto layout = [](const char* dataset, std::vector<hsize_t> dims, hid_t type) {
            Hdf5DatasetLayout s;
            s.path = QString::fromLatin1(dataset);
            s.dims = std::move(dims);
            s.fileType = type;
            return s;
        };
        // A fixed-length 8-byte string type, so "/text" holds text where numbers are expected. It
        // is closed once the file is written.
        const hid_t text = H5Tcopy(H5T_C_S1);
        H5Tset_size(text, 8);
        // Each dataset causes one refusal in badInputsWriteNothing. The dimensions give rank 1,
        // rank 4, 60 rows instead of the calibration's 64, and 100 columns instead of 128.
        QVERIFY(writeHdf5File(path("odd.h5"), {layout("/line", {64}, H5T_STD_U16LE),
                                               layout("/cube4", {2, 2, 64, 128}, H5T_STD_U16LE),
                                               layout("/text", {64, 128}, text),
                                               layout("/short", {3, 60, 128}, H5T_STD_U16LE),
                                               layout("/narrow", {64, 100}, H5T_STD_U16LE)}));
        H5Tclose(text);
        // Needs series.h5 and series.tif to exist already, so this runs after initTestCase has
        // written them.
        for (const char* name : {"series.h5", "series.tif"}) {
            const QString cut = path(name).replace(QStringLiteral("series"), QStringLiteral("cut"));
            QVERIFY(QFile::copy(path(name), cut));
            QFile file(cut);
            // Keeps the first 60% of each copy. A 1000-byte file, for example, becomes 600 bytes,
            // so the end of the data is gone.
            QVERIFY(file.resize(file.size() * 6 / 10));
        }
        // Frame 2 of this series is noise without lines.
        std::vector<Frame> frames(m_series.frames.begin(), m_series.frames.begin() + 4);
        for (std::uint16_t& sample : frames[2].samples<std::uint16_t>())
            sample = std::uint16_t(5 + (&sample - frames[2].samples<std::uint16_t>().data()) % 3);
        QVERIFY(writeFramesHdf5(path("noisy.h5"), QStringLiteral("/entry/data"), frames));
    }

private slots:
    // Writes the shared inputs once before any slot runs. The order matters, because
    // writeBadInputs copies series.h5 and series.tif.
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        QCOMPARE(writeCalibrationFile(calibration(), m_series.calibration), QString());
        QVERIFY(writeFramesHdf5(path("series.h5"), QStringLiteral("/entry/data"), m_series.frames));
        const std::span<const Frame> frames = m_series.frames;
        QCOMPARE(writeTiffFrames(path("series.tif"), frames), QString());
        // The first 8 frames as TIFF and the last 8 as HDF5 under "/d" together hold the full
        // series, split across two formats.
        QCOMPARE(writeTiffFrames(path("first.tif"), frames.first(8)), QString());
        QVERIFY(writeFramesHdf5(path("last.h5"), QStringLiteral("/d"),
                                {frames.begin() + 8, frames.end()}));
        writeBadInputs();
    }

    // --align on the series: the drifts within 0.1 column RMS of the truth in
    // the JSON, and a plot of the spectrum and the drifts.
    void alignedSeriesReportsItsDrifts() {
        // Frame 0 is the reference by default, which the status check below relies on.
        const CliRun run = runRowshiftCli(
            {QStringLiteral("spectrum"), QStringLiteral("--calibration"), calibration(),
             QStringLiteral("--shift"), QStringLiteral("linear"), QStringLiteral("--align"),
             QStringLiteral("--json"), QStringLiteral("--plot"), path("aligned.png"), seriesH5()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        QCOMPARE(run.errText(), QString());
        // Standard output carries only the JSON report here. The CSV is not printed when --json is
        // given.
        const QJsonObject document = QJsonDocument::fromJson(run.out).object();
        const QJsonArray frames = document.value(QStringLiteral("frames")).toArray();
        QCOMPARE(frames.size(), qsizetype(m_series.frames.size()));
        double squares = 0;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QJsonObject frame = frames[i].toObject();
            QCOMPARE(frame.value(QStringLiteral("index")).toInt(), int(i));
            QCOMPARE(frame.value(QStringLiteral("input")).toString(), seriesH5());
            QCOMPARE(frame.value(QStringLiteral("frame")).toInt(), int(i));
            QCOMPARE(frame.value(QStringLiteral("status")).toString(),
                     i == 0 ? QStringLiteral("reference") : QStringLiteral("aligned"));
            QVERIFY(frame.value(QStringLiteral("correlation")).toDouble() > 0.9);
            // Adds the squared error of each reported drift against the series' known drift. The
            // RMS over all 16 frames must stay below 0.1 column.
            squares += std::pow(frame.value(QStringLiteral("drift")).toDouble() -
                                    m_series.drifts[std::size_t(i)],
                                2);
        }
        QVERIFY(std::sqrt(squares / double(frames.size())) < 0.1);
        const QJsonObject totals = document.value(QStringLiteral("totals")).toObject();
        // All 16 frames summed into 128 bins, one per column at --oversample 1.
        QCOMPARE(totals.value(QStringLiteral("frames")).toInt(), 16);
        QCOMPARE(totals.value(QStringLiteral("bins")).toInt(), 128);
        QVERIFY(document.value(QStringLiteral("fwhm")).toDouble() > 2.5);
        // Loading the PNG checks that --plot wrote a readable image.
        const QImage plot(path("aligned.png"));
        QCOMPARE(plot.isNull(), false);
    }

    // The CSV: its header, one plain line per bin, and with --oversample 4
    // four times the bins holding the same counts.
    void csvKeepsItsCountsWhenOversampled() {
        // Runs the command with the given --oversample and extra options, logs standard error on
        // failure and parses standard output as CSV.
        auto csvOf = [&](const QString& oversample, const QStringList& more = {}) {
            const CliRun run = runRowshiftCli(
                QStringList{QStringLiteral("spectrum"), QStringLiteral("--calibration"),
                            calibration(), QStringLiteral("--shift"), QStringLiteral("linear"),
                            QStringLiteral("--oversample"), oversample} +
                more + QStringList{seriesH5()});
            if (run.exitCode != 0)
                qWarning("%s", qPrintable(run.errText()));
            return parseCsv(run.out);
        };
        const CsvSpectrum one = csvOf(QStringLiteral("1"));
        const CsvSpectrum four = csvOf(QStringLiteral("4"));
        QVERIFY2(one.problem.isEmpty(), qPrintable(one.problem));
        QVERIFY2(four.problem.isEmpty(), qPrintable(four.problem));
        QCOMPARE(one.counts.size(), std::size_t(128));
        QCOMPARE(four.counts.size(), std::size_t(512));
        QCOMPARE(one.column.front(), 0.0);
        // With --oversample 4, column 0 spans -0.5 to 0.5 and splits into four bins 0.25 wide. The
        // first bin's centre is -0.5 + 0.125 = -0.375.
        QCOMPARE(four.column.front(), -0.375);
        // The ratio of the totals must be 1 within 1e-9, so splitting bins must neither lose nor
        // duplicate counts.
        QVERIFY(std::abs(total(four.counts) / total(one.counts) - 1) < 1e-9);
        // Each bin counts one pixel per row per frame: 16 frames x 64 rows = 1024.
        QCOMPARE(one.pixels.front(), 16.0 * 64);

        // The range 40:59 includes both ends: 20 columns x 2 = 40 bins. Their centres run from 40
        // - 0.25 = 39.75 to 59 + 0.25 = 59.25.
        const CsvSpectrum some =
            csvOf(QStringLiteral("2"), {QStringLiteral("--columns"), QStringLiteral("40:59")});
        QCOMPARE(some.counts.size(), std::size_t(40));
        QCOMPARE(some.column.front(), 39.75);
        QCOMPARE(some.column.back(), 59.25);
    }

    // The same frames as one multi-page TIFF, as one HDF5 dataset, or as a
    // TIFF and a dataset one after the other give the same spectrum, byte for
    // byte.
    void tiffAndHdf5GiveTheSameSpectrum() {
        // --reference 5 makes frame 5 the reference, so the split input must number frames across
        // both files to pick the same one.
        const QStringList options = {QStringLiteral("spectrum"),
                                     QStringLiteral("--calibration"),
                                     calibration(),
                                     QStringLiteral("--shift"),
                                     QStringLiteral("linear"),
                                     QStringLiteral("--oversample"),
                                     QStringLiteral("2"),
                                     QStringLiteral("--align"),
                                     QStringLiteral("--reference"),
                                     QStringLiteral("5")};
        const CliRun hdf5 = runRowshiftCli(options + QStringList{seriesH5()});
        const CliRun tiff = runRowshiftCli(options + QStringList{path("series.tif")});
        const CliRun both = runRowshiftCli(
            options + QStringList{path("first.tif"), path("last.h5") + QStringLiteral(":/d")});
        for (const CliRun* run : {&hdf5, &tiff, &both})
            QVERIFY2(run->exitCode == 0, qPrintable(run->errText()));
        QVERIFY(parseCsv(hdf5.out).problem.isEmpty());
        // 128 columns x --oversample 2 = 256 bins.
        QCOMPARE(parseCsv(hdf5.out).counts.size(), std::size_t(256));
        // Standard output is compared byte for byte, so the input format must not change a digit.
        QCOMPARE(tiff.out, hdf5.out);
        QCOMPARE(both.out, hdf5.out);
    }

    // Straight lines need no calibration; hits are replaced and counted per
    // frame (standard error and JSON), or named without --cosmics; the CSV
    // gains error and energy columns after the three it always had.
    void cosmicsEnergyWithoutCalibration() {
        // Three frames, with four bright pixels put into frame 1 only.
        std::vector<Frame> frames(m_series.frames.begin(), m_series.frames.begin() + 3);
        // Flat indices into a 128-wide frame: 130 is row 1 column 2, 2000 row 15 column 80, 4100
        // row 32 column 4, and 6000 row 46 column 112.
        const std::size_t hits[] = {130, 2000, 4100, 6000};
        for (std::size_t at : hits)
            frames[1].samples<std::uint16_t>()[at] = 40000;
        QVERIFY(writeFramesHdf5(path("hits.h5"), QStringLiteral("/d"), frames));
        const QString input = path("hits.h5") + QStringLiteral(":/d");
        // No --calibration is given, and --dispersion -0.25 adds the energy column. The spectrum
        // goes to the -o file, while standard output keeps the JSON.
        const CliRun run = runRowshiftCli(
            {QStringLiteral("spectrum"), QStringLiteral("--align"), QStringLiteral("--cosmics"),
             QStringLiteral("--dispersion"), QStringLiteral("-0.25"), QStringLiteral("-o"),
             path("hits-spectrum.txt"), QStringLiteral("--json"), input});
        QVERIFY2(run.exitCode == 0, qPrintable(run.errText()));
        // Standard error gives a count for each frame, including frame 0's zero, in the form
        // "frame i (\"input\" frame j)".
        QVERIFY2(run.errText().contains(QStringLiteral("frame 1 (\"%1\" frame 1): 4 pixels "
                                                       "replaced as cosmic-ray hits.")
                                            .arg(input)),
                 qPrintable(run.errText()));
        QVERIFY(run.errText().contains(QStringLiteral("frame 0 (\"%1\" frame 0): 0 pixels "
                                                      "replaced")
                                           .arg(input)));
        const QJsonObject document = QJsonDocument::fromJson(run.out).object();
        // Without --calibration the report's calibration field is null.
        QCOMPARE(document.value(QStringLiteral("calibration")).isNull(), true);
        const QJsonArray frameReports = document.value(QStringLiteral("frames")).toArray();
        QCOMPARE(frameReports[1].toObject().value(QStringLiteral("cosmics")).toInt(), 4);
        QCOMPARE(document.value(QStringLiteral("totals"))
                     .toObject()
                     .value(QStringLiteral("cosmics"))
                     .toInt(),
                 4);
        QFile file(path("hits-spectrum.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const CsvSpectrum csv = parseCsv(file.readAll());
        QVERIFY2(csv.problem.isEmpty(), qPrintable(csv.problem));
        QCOMPARE(csv.energy.size(), std::size_t(128));
        const double zero = document.value(QStringLiteral("energyAxis"))
                                .toObject()
                                .value(QStringLiteral("zero"))
                                .toDouble();
        // Energy at bin b is (b - zero) * dispersion. The zero column is read from the report
        // rather than fixed here.
        QCOMPARE(csv.energy[10], (10 - zero) * -0.25);
        // Without a calibration the line keeps its bend: it is broader than
        // straightened, yet every pixel is counted once (no hits left).
        QCOMPARE(csv.pixels[10], 3.0 * 64);
        // 5 counts a pixel and lines of 550 counts a row: four hits of 40000
        // left in would be far beyond.
        QVERIFY(std::abs(total(csv.counts) - 3 * 64 * (128 * 5 + 550)) < 3000);
        // The error of each bin must be the square root of its counts (negatives clamped to 0),
        // within a relative 1e-6.
        for (std::size_t b = 0; b < csv.counts.size(); ++b)
            QVERIFY(std::abs(csv.error[b] - std::sqrt(std::max(0.0, csv.counts[b]))) <
                    1e-6 * csv.counts[b] + 1e-9);
        const QJsonArray bins = document.value(QStringLiteral("bins"))
                                    .toObject()
                                    .value(QStringLiteral("energy"))
                                    .toArray();
        QCOMPARE(bins.size(), qsizetype(128));

        // Same input without --cosmics or --json. The hits are only warned about, and the spectrum
        // goes to hinted.txt.
        const CliRun hinted = runRowshiftCli(
            {QStringLiteral("spectrum"), QStringLiteral("-o"), path("hinted.txt"), input});
        QCOMPARE(hinted.exitCode, 0);
        // The regex accepts both singular and plural wording, so the test does not depend on how
        // many hit pixels the command reports.
        QVERIFY2(hinted.errText().contains(QRegularExpression(
                     QStringLiteral("warning: (1 pixel|\\d+ pixels) in frame 1 \\(\"%1\" "
                                    "frame 1\\) (looks like a cosmic-ray hit|look like "
                                    "cosmic-ray hits) .*; --cosmics replaces (it|them)\\.")
                         .arg(QRegularExpression::escape(input)))),
                 qPrintable(hinted.errText()));
        // The warning must be the only line on standard error.
        QCOMPARE(hinted.err.count('\n'), 1);
    }

    // A frame that does not match the reference is named, and added as it is.
    void poorFramesAreNamed() {
        // Frame 0 of noisy.h5 is the reference. Frame 2 holds only the 5/6/7 pattern.
        const CliRun run =
            runRowshiftCli({QStringLiteral("spectrum"), QStringLiteral("--calibration"),
                            calibration(), QStringLiteral("--align"), QStringLiteral("--json"),
                            path("noisy.h5") + QStringLiteral(":/entry/data")});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(
            run.errText().contains(QStringLiteral("warning: frame 2 (\"%1:/entry/data\" frame 2) "
                                                  "matches the reference poorly")
                                       .arg(path("noisy.h5"))),
            qPrintable(run.errText()));
        // Exactly one line of warning: the other frames raise none.
        QCOMPARE(run.err.count('\n'), 1);
        const QJsonArray frames =
            QJsonDocument::fromJson(run.out).object().value(QStringLiteral("frames")).toArray();
        QCOMPARE(frames[2].toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("poor-correlation"));
        // A poor frame must not disturb the frames after it.
        QCOMPARE(frames[3].toObject().value(QStringLiteral("status")).toString(),
                 QStringLiteral("aligned"));
    }

    // Four faint copies of a pattern side by side: a frame that matches the
    // reference as well one copy off is named with its rival drifts, marked
    // ambiguous and added as it is; a limit or the columns of one copy tell
    // the drifts apart.
    void repeatedPatternLeavesTheDriftAmbiguous_data() {
        // Options added to the command line, and the status frame 1 must get with them.
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing told") << QStringList() << "ambiguous";
        // 50 columns is less than the 115-column spacing between copies, so only the true drift
        // lies within reach.
        QTest::newRow("--max-drift 50")
            << QStringList{QStringLiteral("--max-drift"), QStringLiteral("50")} << "aligned";
        // Columns 160 to 270 hold the first copy (peaks near 200 and 215, moved by 4.3). The next
        // copy starts near 315, outside the range.
        QTest::newRow("--align-columns of one copy")
            << QStringList{QStringLiteral("--align-columns"), QStringLiteral("160:270")}
            << "aligned";
    }
    void repeatedPatternLeavesTheDriftAmbiguous() {
        QFETCH(QStringList, told);
        QFETCH(QString, status);
        const QString input = path("patterns.tif");
        // The file is made on the first data row and reused by the later rows. Seed 29 makes every
        // run draw the same photons.
        if (!QFile::exists(input)) {
            std::mt19937 random(29);
            std::vector<Frame> frames;
            // Frame 0 is the reference. Frame 1 is the same pattern moved 4.3 columns to the
            // right.
            for (const double drift : {0.0, 4.3}) {
                Frame frame(1024, 40, SampleType::UInt16);
                for (int y = 0; y < 40; ++y)
                    for (int x = 0; x < 1024; ++x) {
                        // 0.25 is the flat background, added to the four copies below.
                        double mean = 0.25;
                        for (int k = 0; k < 4; ++k) {
                            // Copy k is centred 115k columns further right: narrow peaks at 200 +
                            // 115k and wider ones at 215 + 115k before the drift.
                            const double at = x - drift - 115.0 * k;
                            mean += 0.75 * std::exp(-0.5 * std::pow((at - 200) / 2, 2)) +
                                    0.25 * std::exp(-0.5 * std::pow((at - 215) / 4, 2));
                        }
                        // A Poisson draw around the mean, so counts are whole photons.
                        frame.row<std::uint16_t>(y)[std::size_t(x)] =
                            std::uint16_t(std::poisson_distribution<int>(mean)(random));
                    }
                frames.push_back(std::move(frame));
            }
            QCOMPARE(writeTiffFrames(input, frames), QString());
        }
        const CliRun run =
            runRowshiftCli(QStringList{QStringLiteral("spectrum"), QStringLiteral("--shift"),
                                       QStringLiteral("linear"), QStringLiteral("--align"),
                                       QStringLiteral("--json")} +
                           told + QStringList{input});
        QCOMPARE(run.exitCode, 0);
        const QJsonObject frame = QJsonDocument::fromJson(run.out)
                                      .object()
                                      .value(QStringLiteral("frames"))
                                      .toArray()[1]
                                      .toObject();
        QCOMPARE(frame.value(QStringLiteral("status")).toString(), status);
        // Once the drift is told apart there must be no warning.
        if (status == QLatin1String("aligned")) {
            QCOMPARE(run.errText(), QString());
            // A few hundred photons a copy: a few tenths of a column.
            QVERIFY(std::abs(frame.value(QStringLiteral("drift")).toDouble() - 4.3) < 0.5);
            return;
        }
        QVERIFY2(run.errText().contains(
                     QStringLiteral("warning: frame 1 (\"%1\" frame 1) matches the reference "
                                    "nearly as well at drifts ")
                         .arg(input)),
                 qPrintable(run.errText()));
        QCOMPARE(run.err.count('\n'), 1);
        // The other drifts scoring nearly as well, reported beside the chosen drift.
        const QJsonArray rivals = frame.value(QStringLiteral("rivalDrifts")).toArray();
        QVERIFY(!rivals.isEmpty());
        // The true drift and one a copy away are both named.
        std::vector<double> named{frame.value(QStringLiteral("drift")).toDouble()};
        for (const QJsonValue rival : rivals)
            named.push_back(rival.toDouble());
        // A drift counts as named when the chosen drift or any rival lies within 3 columns of it.
        auto isNamed = [&](double drift) {
            return std::any_of(named.begin(), named.end(),
                               [&](double d) { return std::abs(d - drift) < 3; });
        };
        QVERIFY(isNamed(4.3));
        // One copy away is 4.3 + 115 or 4.3 - 115, depending on the side the rival lies on.
        QVERIFY(isNamed(4.3 + 115) || isNamed(4.3 - 115));
    }

    // Bad input: one line naming the input and the reason, exit status 1,
    // and the spectrum file as it was.
    // The detector's defects count for nothing: a pixel wrapped around below
    // 0 in the same place of every frame, far brighter than the line, and a
    // column the user's mask names. The spectrum's peak and width are the
    // clean series' own; only without the frames' own defects masked does
    // the wrapped pixel become the peak.
    void defectsCountForNothing() {
        // Four frames, each given the same two defects.
        std::vector<Frame> frames(m_series.frames.begin(), m_series.frames.begin() + 4);
        for (Frame& frame : frames) {
            // 65535 is the top of the uint16 range, so this pixel sits at the type's maximum in
            // every frame.
            frame.row<std::uint16_t>(20)[90] = 65535;
            for (int r = 0; r < frame.height(); ++r)
                frame.row<std::uint16_t>(r)[100] = 3000; // a glowing column the mask names
        }
        QVERIFY(writeFramesHdf5(path("defects.h5"), QStringLiteral("/d"), frames));
        // A one-frame mask the size of the frames (128 x 64). A 1 marks a pixel to leave out, here
        // all of column 100.
        Frame mask(128, 64, SampleType::UInt8);
        for (int r = 0; r < 64; ++r)
            mask.row<std::uint8_t>(r)[100] = 1;
        QCOMPARE(writeTiffFrames(path("mask.tif"), std::span<const Frame>(&mask, 1)), QString());
        const std::vector<Frame> clean(m_series.frames.begin(), m_series.frames.begin() + 4);
        QVERIFY(writeFramesHdf5(path("clean.h5"), QStringLiteral("/d"), clean));
        // Runs the command with --json on "input:/d" plus extra options and returns the parsed
        // report. A failed run is logged and gives an empty object.
        auto reportOf = [&](const QString& input, const QStringList& more) {
            const CliRun run = runRowshiftCli(QStringList{QStringLiteral("spectrum"),
                                                          QStringLiteral("--calibration"),
                                                          calibration(), QStringLiteral("--json"),
                                                          input + QStringLiteral(":/d")} +
                                              more);
            if (run.exitCode != 0)
                qWarning("%s", qPrintable(run.errText()));
            return QJsonDocument::fromJson(run.out).object();
        };
        const QJsonObject expected = reportOf(path("clean.h5"), {});
        const QJsonObject masked =
            reportOf(path("defects.h5"), {QStringLiteral("--mask"), path("mask.tif")});
        // The masked bins hold fewer counts, which moves the background the
        // width is measured above by a little.
        QCOMPARE(masked[QStringLiteral("peakColumn")].toDouble(),
                 expected[QStringLiteral("peakColumn")].toDouble());
        QVERIFY2(std::abs(masked[QStringLiteral("fwhm")].toDouble() -
                          expected[QStringLiteral("fwhm")].toDouble()) < 0.02,
                 qPrintable(QStringLiteral("%1 %2").arg(masked[QStringLiteral("fwhm")].toDouble())
                                .arg(expected[QStringLiteral("fwhm")].toDouble())));
        const QJsonObject reasons = masked[QStringLiteral("masked")].toObject();
        // Column 100 in 4 frames of 64 rows: 256 pixels left out because the mask names them.
        QCOMPARE(reasons[QStringLiteral("given")].toInt(), 4 * 64);
        // The 65535 pixel, once in each of the 4 frames, is left out for being at the top of its
        // type.
        QCOMPARE(reasons[QStringLiteral("topOfType")].toInt(), 4);
        const QJsonObject unmasked = reportOf(path("defects.h5"), {QStringLiteral("--mask"),
                                                                  path("mask.tif"),
                                                                  QStringLiteral("--no-auto-mask")});
        // With only the user's mask applied, the 65535 pixel must pull the peak more than 5
        // columns away from the clean series' peak.
        QVERIFY(std::abs(unmasked[QStringLiteral("peakColumn")].toDouble() -
                         expected[QStringLiteral("peakColumn")].toDouble()) > 5);
    }

    // Each row gives the arguments placed after the shared options, the text the error must name
    // (an input path or an option), and a piece of the reason.
    void badInputsWriteNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("reason");
        const QString odd = path("odd.h5");
        QTest::newRow("missing dataset")
            << QStringList{path("series.h5") + QStringLiteral(":/entry/nothing")}
            << path("series.h5") << "has no dataset \"/entry/nothing\"";
        QTest::newRow("missing file") << QStringList{path("none.h5") + QStringLiteral(":/d")}
                                      << path("none.h5") << "no such file";
        QTest::newRow("rank 1") << QStringList{odd + QStringLiteral(":/line")} << odd
                                << "has 1 dimensions";
        QTest::newRow("rank 4") << QStringList{odd + QStringLiteral(":/cube4")} << odd
                                << "has 4 dimensions";
        QTest::newRow("text") << QStringList{odd + QStringLiteral(":/text")} << odd
                              << "not numbers";
        QTest::newRow("truncated HDF5")
            << QStringList{path("cut.h5") + QStringLiteral(":/entry/data")} << path("cut.h5")
            << "truncated or damaged";
        QTest::newRow("truncated TIFF")
            << QStringList{path("cut.tif")} << path("cut.tif") << "truncated or damaged";
        // The series is read first and is fine. The 60-row "/short" that follows must be refused
        // against the calibration's 64 rows.
        QTest::newRow("height not the calibration's")
            << QStringList{seriesH5(), odd + QStringLiteral(":/short")} << odd
            << "the calibration was made for frames 64 rows high";
        // The survey for defects reads the first frames together: one of
        // another size is left to the sum to refuse.
        QTest::newRow("first frames of two sizes")
            << QStringList{odd + QStringLiteral(":/short"), seriesH5()} << odd
            << "the calibration was made for frames 64 rows high";
        QTest::newRow("dark of another width")
            << QStringList{QStringLiteral("--dark"), odd + QStringLiteral(":/narrow"), seriesH5()}
            << odd << "the dark frame is 100 x 64";
        // The whole 16-frame series is given as the dark frame, and one frame is required.
        QTest::newRow("dark of many frames")
            << QStringList{QStringLiteral("--dark"), seriesH5(), path("series.tif")}
            << path("series.h5") << "holds 16 frames; give one";
        // Frames are numbered 0 to 15, so 16 is one past the end. The error names the option, not
        // a file.
        QTest::newRow("reference beyond the series")
            << QStringList{QStringLiteral("--align"), QStringLiteral("--reference"),
                           QStringLiteral("16"), seriesH5()}
            << "--reference 16"
            << "the inputs hold 16 frames";
        QTest::newRow("mask of another size")
            << QStringList{QStringLiteral("--mask"), odd + QStringLiteral(":/narrow"), seriesH5()}
            << odd << "the mask is 100 x 64 but the frames are 128 x 64";
        QTest::newRow("mask of many frames")
            << QStringList{QStringLiteral("--mask"), seriesH5(), path("series.tif")}
            << path("series.h5") << "holds 16 frames; a mask is one frame";
        // Column ranges include both ends (40:59 is 20 columns), so 128 is one past the last
        // column, 127.
        QTest::newRow("columns beyond the frames")
            << QStringList{QStringLiteral("--columns"), QStringLiteral("100:128"), seriesH5()}
            << path("series.h5") << "go beyond the frame";
    }
    void badInputsWriteNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        QFETCH(QString, reason);
        // An existing output file that a refused run must leave untouched.
        const QString output = path("kept.csv");
        // Removed first, so any plot found afterwards must come from this run.
        QFile::remove(path("kept.png"));
        QFile old(output);
        // Writes "old\n", exactly 4 bytes, to compare against after the run.
        QVERIFY(old.open(QIODevice::WriteOnly | QIODevice::Truncate) && old.write("old\n") == 4);
        old.close();
        const CliRun run = runRowshiftCli(
            QStringList{QStringLiteral("spectrum"), QStringLiteral("--calibration"), calibration(),
                        QStringLiteral("-o"), output, QStringLiteral("--plot"), path("kept.png")} +
            arguments);
        QCOMPARE(run.exitCode, 1);
        const QString error = run.errText();
        // Exactly one line, starting with the program's prefix.
        QVERIFY2(error.startsWith(QStringLiteral("rowshift-cli: ")) && error.count('\n') == 1,
                 qPrintable(error));
        QVERIFY2(error.contains(named) && error.contains(reason), qPrintable(error));
        qInfo("%s", qPrintable(error.trimmed()));
        // The HDF5 library's own diagnostic stack must not leak to standard error.
        QVERIFY(!error.contains(QStringLiteral("HDF5-DIAG")));
        QVERIFY(run.out.isEmpty());
        QFile kept(output);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("old\n"));
        QVERIFY(!QFile::exists(path("kept.png")));
        // Only kept.csv may match "*.csv*", so the run must leave no other file whose name starts
        // from the output's behind.
        QCOMPARE(QDir(m_folder.path()).entryList({QStringLiteral("*.csv*")}),
                 QStringList{QStringLiteral("kept.csv")});
    }

    // Each row gives options placed before the input, and a piece of the message they must
    // produce.
    void usageErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason");
        QTest::newRow("shift") << QStringList{QStringLiteral("--shift"), QStringLiteral("cubic")}
                               << "--shift must be \"whole\" or \"linear\", not \"cubic\".";
        QTest::newRow("oversample 0")
            << QStringList{QStringLiteral("--oversample"), QStringLiteral("0")}
            << "--oversample must be a whole number from 1 to 32";
        QTest::newRow("reference alone")
            << QStringList{QStringLiteral("--reference"), QStringLiteral("2")}
            << "--reference needs --align";
        QTest::newRow("max-drift alone")
            << QStringList{QStringLiteral("--max-drift"), QStringLiteral("5")}
            << "--max-drift needs --align";
        // -5 is given as the value, and the message requires a whole number.
        QTest::newRow("max-drift negative")
            << QStringList{QStringLiteral("--align"), QStringLiteral("--max-drift"),
                           QStringLiteral("-5")}
            << "--max-drift must be a whole number";
        QTest::newRow("gain 0") << QStringList{QStringLiteral("--gain"), QStringLiteral("0")}
                                << "--gain must be a number of counts per photon above 0";
        QTest::newRow("read noise negative")
            << QStringList{QStringLiteral("--read-noise"), QStringLiteral("-1")}
            << "--read-noise must be a number of counts from 0";
        QTest::newRow("dispersion 0")
            << QStringList{QStringLiteral("--dispersion"), QStringLiteral("0")}
            << "--dispersion must be a number other than 0";
        QTest::newRow("zero not a column")
            << QStringList{QStringLiteral("--dispersion"), QStringLiteral("0.1"),
                           QStringLiteral("--zero"), QStringLiteral("peak")}
            << "--zero must be auto or a column";
        QTest::newRow("zero alone") << QStringList{QStringLiteral("--zero"), QStringLiteral("5")}
                                    << "--zero needs --dispersion";
        // A start above its end is refused, while ranges such as 40:59 are taken.
        QTest::newRow("columns backwards")
            << QStringList{QStringLiteral("--columns"), QStringLiteral("9:3")}
            << "--columns must be";
    }
    void usageErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const CliRun run =
            runRowshiftCli(QStringList{QStringLiteral("spectrum"), QStringLiteral("--calibration"),
                                       calibration()} +
                           arguments + QStringList{seriesH5()});
        // Exit status 2 separates usage errors from bad input, which exits with 1.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errText().contains(reason), qPrintable(run.errText()));
    }
};

ROWSHIFT_TEST_MAIN(SpectrumCliTest)
#include "tst_spectrum_cli.moc"
