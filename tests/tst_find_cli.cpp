#include "TestMain.h"

#include "BeamlineCurve.h"
#include "CliRunner.h"
#include "RealData.h"
#include "SyntheticCurvedFrames.h"
#include "find/ColumnSums.h"
#include "frame/FrameSource.h"
#include "frame/FrameWriter.h"
#include "imageops/FrameTranspose.h"
#include "model/CalibrationFile.h"
#include "stats/ProfileStats.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <tuple>

using namespace rowshift;

namespace {

QByteArray contentsOf(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject jsonOf(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The tilt of a curve over heights from..to, as the line fitted to it by
// least squares gives it from the bottom row (y = 0) to the top (y =
// height - 1): the bow of a parabola does not change it.
double tiltOf(const std::function<double(double)>& curve, int from, int to, int height) {
    double sumY = 0, sumC = 0, sumYY = 0, sumYC = 0;
    const int n = to - from + 1;
    for (int y = from; y <= to; ++y) {
        sumY += y;
        sumC += curve(y);
        sumYY += double(y) * y;
        sumYC += y * curve(y);
    }
    return (n * sumYC - sumY * sumC) / (n * sumYY - sumY * sumY) * (height - 1);
}

// An ADRESS frame of shared/realdata holds the photons with floor(x) in pixel
// row r and floor(y) in column c (x along the 1632-pixel axis): at height
// y_cal = height - 1 - r the beamline's x is height - 0.5 - y_cal, the pixel
// row's centre.
double beamlineAtHeight(const BeamlineCurve& curve, int height, double y) {
    return curve.at(height - 0.5 - y);
}

// The FWHM of the line after every pixel row is moved left by the beamline's
// curve, in whole pixels, over all rows: measured as find measures its own
// (the main peak above the median of the column sum).
double fwhmWithBeamlineCurve(const Frame& frame, const BeamlineCurve& curve) {
    std::vector<double> byRow(std::size_t(frame.height()));
    for (int r = 0; r < frame.height(); ++r)
        byRow[std::size_t(r)] = curve.at(r + 0.5);
    const double least = *std::min_element(byRow.begin(), byRow.end());
    for (double& shift : byRow)
        shift -= least;
    const std::vector<double> sums =
        correctedColumnSums(frame, 0, frame.height(), byRow, ShiftKind::Whole);
    const int peak = int(std::max_element(sums.begin(), sums.end()) - sums.begin());
    return peakFwhm(sums, peak, medianOf(sums));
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
        QCOMPARE(calibration.calibration.origin.image, s.tiff); // where the trace was measured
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
        QTest::newRow("unknown extrapolation")
            << QStringList{"--extrapolate", "linear"} << 2
            << QStringLiteral("--extrapolate must be hold or polynomial");
        QTest::newRow("mask of two frames")
            << QStringList{"--frame", "1", "--mask", "MASK"} << 1
            << QStringLiteral("holds 2 frames; a mask is one frame.");
        // Order 10 on the bottom rows, carried over the rest of the frame.
        QTest::newRow("runaway fit")
            << QStringList{"--frame", "1",       "--rows", "0:20",          "--bin",
                           "1",       "--order", "10",     "--extrapolate", "polynomial"}
            << 1 << QStringLiteral("more than the frame's width of 200 px: the fit ran away");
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
        options.replaceInStrings(QStringLiteral("MASK"), s.tiff);
        const CliRun run = runRowshiftCli(
            QStringList{"find", s.tiff, "-o", calibration, "--plot", s.path("plot.png")} + options);
        QCOMPARE(run.exitCode, status);
        QVERIFY2(run.errText().contains(message), run.err.constData());
        QCOMPARE(run.errText().count(QLatin1Char('\n')), status == 2 ? 2 : 1); // one message
        QCOMPARE(contentsOf(calibration), QByteArray("old"));
        QVERIFY(!QFile::exists(s.path("plot.png")));
        QVERIFY(run.out.isEmpty());
    }

    // A glowing band the user's mask names counts for nothing: the curve is
    // the clean frame's, and the report counts the pixels masked.
    void maskFileCountsForNothing() {
        Stack s;
        Frame frame = syntheticCurvedFrame(s.line);
        Frame mask(frame.width(), frame.height(), SampleType::UInt8);
        for (int r = 0; r < frame.height(); ++r)
            for (int x = 20; x < 25; ++x) {
                frame.row<std::uint16_t>(r)[std::size_t(x)] = 4000;
                mask.row<std::uint8_t>(r)[std::size_t(x)] = 1;
            }
        QCOMPARE(writeTiffFrames(s.path("glow.tif"), std::span<const Frame>(&frame, 1)), QString());
        QCOMPARE(writeTiffFrames(s.path("mask.tif"), std::span<const Frame>(&mask, 1)), QString());
        const CliRun clean = runRowshiftCli({"find", s.tiff, "--frame", "1", "--json"});
        const CliRun masked =
            runRowshiftCli({"find", s.path("glow.tif"), "--mask", s.path("mask.tif"), "--json"});
        QVERIFY2(clean.exitCode == 0 && masked.exitCode == 0, masked.err.constData());
        const QJsonArray expected = jsonOf(clean.out)["shifts"].toArray();
        const QJsonArray shifts = jsonOf(masked.out)["shifts"].toArray();
        QCOMPARE(shifts.size(), expected.size());
        for (qsizetype y = 0; y < shifts.size(); ++y)
            QVERIFY(std::abs(shifts[y].toDouble() - expected[y].toDouble()) < 0.05);
        QCOMPARE(jsonOf(masked.out)["masked"].toObject()["given"].toInt(), 5 * 160);
        const CliRun unmasked = runRowshiftCli({"find", s.path("glow.tif"), "--json"});
        QVERIFY(unmasked.exitCode != 0 ||
                std::abs(jsonOf(unmasked.out)["featureColumn"].toDouble() - 22) < 3);
    }

    // A line running left to right: find --transpose measures it and says so
    // in the calibration; apply moves columns with it and keeps the frame's
    // orientation, and spectrum sums it, with no flag, exactly as the upright
    // frame is corrected and summed with its own calibration.
    void transposedLineCorrectedInItsOrientation() {
        Stack s;
        const Frame upright = syntheticCurvedFrame(s.line);
        const QString turnedTiff = s.path("turned.tif");
        QCOMPARE(writeTiffFrames(turnedTiff, std::vector<Frame>{transposedFrame(upright)}),
                 QString());
        QCOMPARE(writeTiffFrames(s.path("upright.tif"), std::vector<Frame>{upright}), QString());
        for (const auto& [image, calibration, extra] :
             {std::tuple{s.path("upright.tif"), s.path("upright.json"), QStringList{}},
              std::tuple{turnedTiff, s.path("turned.json"), QStringList{"--transpose"}}}) {
            const CliRun found =
                runRowshiftCli(QStringList{"find", image, "-o", calibration} + extra);
            QVERIFY2(found.exitCode == 0, found.err.constData());
        }
        const CalibrationRead turned = readCalibrationFile(s.path("turned.json"));
        QVERIFY2(turned.ok() && turned.calibration.transposed, qPrintable(turned.error));

        QDir(s.dir.path()).mkdir(QStringLiteral("out-upright"));
        QDir(s.dir.path()).mkdir(QStringLiteral("out-turned"));
        for (const auto& [image, calibration, folder] :
             {std::tuple{s.path("upright.tif"), s.path("upright.json"), s.path("out-upright")},
              std::tuple{turnedTiff, s.path("turned.json"), s.path("out-turned")}}) {
            const CliRun applied = runRowshiftCli(
                {"apply", "--calibration", calibration, "--shift", "linear", "-o", folder, image});
            QVERIFY2(applied.exitCode == 0, applied.err.constData());
        }
        auto frameOf = [](const QString& file) {
            const OpenedFrameSource opened = openFrameSource(file);
            return opened.ok() ? opened.source->read(0).frame : Frame();
        };
        const Frame correctedUpright = frameOf(s.path("out-upright/upright.tif"));
        const Frame correctedTurned = frameOf(s.path("out-turned/turned.tif"));
        QCOMPARE(correctedTurned.width(), upright.height());
        QVERIFY(correctedTurned == transposedFrame(correctedUpright));

        QByteArray spectra[2];
        int i = 0;
        for (const auto& [image, calibration] :
             {std::pair{s.path("upright.tif"), s.path("upright.json")},
              std::pair{turnedTiff, s.path("turned.json")}}) {
            const CliRun summed = runRowshiftCli({"spectrum", "--calibration", calibration, image});
            QVERIFY2(summed.exitCode == 0, summed.err.constData());
            spectra[i++] = summed.out;
        }
        QVERIFY(!spectra[0].isEmpty());
        QCOMPARE(spectra[1], spectra[0]);
    }

    // Real frames with find's defaults: a calibration is written that keeps
    // the line in the frame, and the line comes out sharper, at the tilt
    // the frame is known to have (or, for arcs whose lines are straight
    // already, no wider and hardly moved). Frames with a background are
    // measured in bands; the sparsest photon frames (some 700 photons)
    // pixel by pixel.
    //
    // The ADRESS frames' line follows the beamline's own curve, written in
    // their raw files: its tilt is theirs, and the curve found must stay
    // within half the line's width (its FWHM after the beamline's curve) of
    // the beamline's over the whole frame, the offset between the two taken
    // off, as docs/accuracy.md compares them: a row placed further off lies
    // beside the line's half maximum, not in it. The beamline's curve is not
    // the last word on a repeat: the photons of the 2829-photon one put its
    // tilt some 6 % above it, and the two of some 700 photons (about 250 on
    // the line) fix their tilt only to about 5 % (find's tilt over
    // resamplings of their photons spreads by 0.8 to 0.9 px): those two are
    // held to 20 % of it, the other frames to 10 %.
    void realFramesStraightened_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("tilt");      // px, bottom row to top; 0: straight lines
        QTest::addColumn<double>("tolerance"); // of the tilt, as a share of it
        QTest::addColumn<QString>("beamline"); // the raw file whose curve gives the tilt
        QTest::addColumn<QString>("method");   // empty: either
        QTest::addColumn<QStringList>("options");
        const QString bands = QStringLiteral("bands"), pixels = QStringLiteral("pixels");
        QTest::newRow("RIXS CCD") << QStringLiteral("rixs_ccd_lsco_0040.tif") << 43.0 << 0.1
                                  << QString() << bands << QStringList();
        for (const auto& [repeat, tolerance, method] :
             {std::tuple{"0609", 0.1, QString()}, std::tuple{"0610", 0.2, pixels},
              std::tuple{"0611", 0.2, pixels}})
            QTest::newRow(qPrintable(QStringLiteral("photon events %1").arg(repeat)))
                << QStringLiteral("rixs_events_co_%1_d1.tif").arg(repeat) << 0.0 << tolerance
                << QStringLiteral("raw/Co_%1_d1.h5").arg(repeat) << method << QStringList();
        for (const char* arc : {"20180810_13", "20180810_28", "20190516_55", "20190516_57"})
            QTest::newRow(qPrintable(QStringLiteral("SPRAT arc %1").arg(arc)))
                << QStringLiteral("arc_sprat_xe_%1.tif").arg(arc) << 0.0 << 0.0 << QString()
                << bands << QStringList();
        QTest::newRow("INT IDS arc") << QStringLiteral("arc_int_ids_cuar_cune.tif") << 0.0 << 0.0
                                     << QString() << bands << QStringList();
        // The telescope's own file holds the frame with its lines along the rows.
        QTest::newRow("INT IDS arc, raw FITS turned")
            << QStringLiteral("raw/int20180101_01355922.fits.fz") << 0.0 << 0.0 << QString()
            << bands << QStringList{QStringLiteral("--transpose")};
    }
    void realFramesStraightened() {
        QFETCH(QString, name);
        QFETCH(double, tilt);
        QFETCH(double, tolerance);
        QFETCH(QString, beamline);
        QFETCH(QString, method);
        QFETCH(QStringList, options);
        REQUIRE_REAL_DATA(path, name);
        BeamlineCurve curve;
        if (!beamline.isEmpty()) {
            REQUIRE_REAL_DATA(raw, beamline);
            curve = beamlineCurve(raw);
            QVERIFY2(curve.ok(), qPrintable(raw));
        }
        QTemporaryDir dir;
        const QString calibration = dir.filePath(QStringLiteral("cal.json"));
        const CliRun run =
            runRowshiftCli(QStringList{"find", path, "-o", calibration, "--json"} + options);
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject report = jsonOf(run.out);
        const CalibrationRead read = readCalibrationFile(calibration);
        QVERIFY2(read.ok(), qPrintable(read.error));
        const std::vector<double> shifts = read.calibration.shifts(read.calibration.height);
        const auto [low, high] = std::minmax_element(shifts.begin(), shifts.end());
        const QJsonObject fwhm = report["fwhm"].toObject();
        const double before = fwhm["before"].toDouble(), after = fwhm["whole"].toDouble();
        const QString figures = QStringLiteral("FWHM %1 -> %2, shifts %3..%4")
                                    .arg(before)
                                    .arg(after)
                                    .arg(*low)
                                    .arg(*high);
        QVERIFY2(fwhm["keptShare"].toDouble() > 0.8, qPrintable(figures));
        QVERIFY(report["order"].toInt() <= 4);
        QCOMPARE(report["model"].toString(), QStringLiteral("rows")); // lines bent alike
        if (!method.isEmpty())
            QCOMPARE(report["method"].toString(), method);
        if (tilt == 0 && beamline.isEmpty()) {
            QVERIFY2(after <= 1.05 * before, qPrintable(figures));
            QVERIFY2(*high - *low < 2, qPrintable(figures));
            return;
        }
        QVERIFY2(after < 0.6 * before, qPrintable(figures));
        const int height = read.calibration.height;
        const QJsonObject rows = report["measuredRows"].toObject();
        const int from = rows.isEmpty() ? 0 : rows["from"].toInt();
        const int to = rows.isEmpty() ? height - 1 : rows["to"].toInt();
        const auto found = [&](double y) { return read.calibration.shiftAt(y); };
        const auto theirs = [&](double y) { return beamlineAtHeight(curve, height, y); };
        if (curve.ok())
            tilt = tiltOf(theirs, from, to, height);
        const double foundTilt = tiltOf(found, from, to, height);
        QVERIFY2(std::abs(foundTilt - tilt) <= tolerance * std::abs(tilt),
                 qPrintable(QStringLiteral("tilt %1 px, known %2 px; %3")
                                .arg(foundTilt)
                                .arg(tilt)
                                .arg(figures)));
        if (!curve.ok())
            return;
        // The largest difference of the two curves over the frame, their
        // mean difference taken off.
        double mean = 0;
        for (int y = 0; y < height; ++y)
            mean += (found(y) - theirs(y)) / height;
        double largest = 0;
        for (int y = 0; y < height; ++y)
            largest = std::max(largest, std::abs(found(y) - theirs(y) - mean));
        const OpenedFrameSource opened = openFrameSource(path);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        const FrameRead frame = opened.source->read(0);
        QVERIFY2(frame.ok(), qPrintable(frame.error));
        const double width = fwhmWithBeamlineCurve(frame.frame, curve);
        QVERIFY2(largest <= width / 2,
                 qPrintable(QStringLiteral("the found curve lies up to %1 px from the beamline's, "
                                           "the line is %2 px wide; %3")
                                .arg(largest)
                                .arg(width)
                                .arg(figures)));
    }

    // The long-slit arc whose lines sag by different amounts across the
    // field: find makes a field, and each strong line comes out within 3 % of
    // the width a curve fitted to that line alone gives it, the strongest
    // as wide as its own curve makes it.
    void arcLinesBentDifferentlyGetAField() {
        REQUIRE_REAL_DATA(path, "arc_efosc_gr3_hear.tif");
        const CliRun run = runRowshiftCli({"find", path, "--json"});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject report = jsonOf(run.out);
        QCOMPARE(report["model"].toString(), QStringLiteral("field"));
        const QJsonArray lines = report["lines"].toArray();
        QVERIFY(lines.size() >= 5);
        int compared = 0;
        for (const QJsonValue& value : lines) {
            const QJsonObject line = value.toObject();
            const double column = line["column"].toDouble();
            const double field = line["fwhm"].toObject()["field"].toDouble();
            if (line["misfit"].toObject()["rows"].toDouble() < 0.5)
                continue; // one curve fits it already
            const CliRun alone = runRowshiftCli(
                {"find", path, "--model", "rows", "--json", "--columns",
                 QStringLiteral("%1:%2").arg(int(column) - 20).arg(int(column) + 20)});
            QVERIFY2(alone.exitCode == 0, alone.err.constData());
            const double own = jsonOf(alone.out)["fwhm"].toObject()["whole"].toDouble();
            QVERIFY2(field <= 1.03 * own, qPrintable(QStringLiteral("line at %1: %2 px with the "
                                                                    "field, %3 px alone")
                                                         .arg(column)
                                                         .arg(field)
                                                         .arg(own)));
            ++compared;
        }
        QVERIFY(compared >= 3);
    }

    // A frame too sparse for bands but with too few lit pixels to fit them
    // one by one (15 single photons on a tilted line) is measured in bands
    // after all, and both reports say so and why.
    void fallbackFromPixelsToBandsSaid() {
        Frame frame(160, 400, SampleType::UInt16);
        for (int r = 13; r < 400; r += 26)
            frame.row<std::uint16_t>(r)[std::size_t(std::lround(60 + 20 * r / 400.0))] = 1;
        QTemporaryDir dir;
        const QString tiff = dir.filePath(QStringLiteral("photons.tif"));
        QCOMPARE(writeTiffFrames(tiff, std::vector<Frame>{frame}), QString());
        const QString why = QStringLiteral("only 15 lit pixels");
        const CliRun json = runRowshiftCli({"find", tiff, "--json"});
        QVERIFY2(json.exitCode == 0, json.err.constData());
        const QJsonObject report = jsonOf(json.out);
        QCOMPARE(report["method"].toString(), QStringLiteral("bands"));
        const QString note = report["notes"].toArray().first().toString();
        QVERIFY2(note.contains(QStringLiteral("every lit pixel")) && note.contains(why) &&
                     note.contains(QStringLiteral("measured in bands")),
                 qPrintable(note));
        const CliRun text = runRowshiftCli({"find", tiff});
        QVERIFY2(text.exitCode == 0, text.err.constData());
        QVERIFY2(text.errText().contains(QStringLiteral("note: ") + note), text.err.constData());
    }

    // Not turned, that frame's column sum holds only its bright edge: no
    // line, refused with the hint to turn it, and nothing written.
    void linesAlongTheRowsRefused() {
        REQUIRE_REAL_DATA(path, "raw/int20180101_01355922.fits.fz");
        QTemporaryDir dir;
        const QString calibration = dir.filePath(QStringLiteral("cal.json"));
        const CliRun run = runRowshiftCli({"find", path, "-o", calibration});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("--transpose"), run.err.constData());
        QVERIFY(!QFile::exists(calibration));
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
