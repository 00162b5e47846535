#include "TestMain.h"

#include "SyntheticCurvedFrames.h"
#include "find/CurvatureFinder.h"
#include "find/FindPlot.h"
#include "find/LegendreFit.h"

#include <QImage>
#include <QJsonArray>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(FindOptions)

namespace {

// Where the found curve puts the feature at height y: the shift plus the
// column the feature is straightened onto.
double foundCentre(const Calibration& calibration, double y) {
    return calibration.shiftAt(y) + calibration.line.intercept + calibration.zeroOffset;
}

// Root mean square of found minus true centre over the rows.
double centreError(const Calibration& calibration, const SyntheticFrameRecipe& recipe) {
    double sum = 0;
    for (int y = 0; y < recipe.height; ++y)
        sum += std::pow(foundCentre(calibration, y) - recipe.centre(y), 2);
    return std::sqrt(sum / recipe.height);
}

// A plain grey frame of an image, as the frame reader reads colour images.
Frame greyFrame(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    Frame frame(grey.width(), grey.height(), SampleType::UInt8);
    for (int r = 0; r < grey.height(); ++r)
        std::copy_n(grey.constScanLine(r), grey.width(), frame.row<std::uint8_t>(r).data());
    return frame;
}

} // namespace

class FindTest : public QObject {
    Q_OBJECT
private slots:
    // Curved lines with a weaker line beside them: the shifts come out
    // within the accuracy docs/accuracy.md promises.
    void foundShiftsMatchTheTruth_data() {
        QTest::addColumn<double>("sigma");
        QTest::addColumn<double>("peak");
        QTest::addColumn<int>("bin");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("sigma 1, 2000 counts") << 1.0 << 2000.0 << 1 << 0.05;
        QTest::newRow("sigma 0.6, 2000 counts") << 0.6 << 2000.0 << 1 << 0.05;
        QTest::newRow("sigma 2, 2000 counts") << 2.0 << 2000.0 << 1 << 0.05;
        QTest::newRow("sigma 1, 200 counts") << 1.0 << 200.0 << 1 << 0.1;
        QTest::newRow("sigma 1, 20 counts, bands of 8") << 1.0 << 20.0 << 8 << 0.3;
    }
    void foundShiftsMatchTheTruth() {
        QFETCH(double, sigma);
        QFETCH(double, peak);
        QFETCH(int, bin);
        QFETCH(double, tolerance);
        SyntheticFrameRecipe recipe;
        recipe.lines = {{peak, sigma, 0}, {peak / 3, sigma, 18}};
        recipe.seed = 7;
        const Frame frame = syntheticCurvedFrame(recipe);
        FindOptions options;
        options.bin = bin;
        const FindResult result = findCurvature(frame, options);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY2(centreError(result.calibration, recipe) <= tolerance,
                 qPrintable(QString::number(centreError(result.calibration, recipe))));
        QVERIFY(result.report.bright);
        // The shifts are the calibration's, the smallest 0, index = y.
        QCOMPARE(int(result.report.shifts.size()), recipe.height);
        QCOMPARE(result.report.shifts[10], result.calibration.shiftAt(10));
        QVERIFY(*std::min_element(result.report.shifts.begin(), result.report.shifts.end()) >=
                -1e-9);
        // Straightening sharpens the column sum.
        QVERIFY(result.report.fwhm.whole < 0.7 * result.report.fwhm.before);
        QVERIFY(result.report.fwhm.linear < 0.7 * result.report.fwhm.before);
    }

    // A weaker line close beside a strongly curved one, crossing columns the
    // main line passes through elsewhere: the trace stays on the main line.
    void weakerLineDoesNotCaptureTheTrace() {
        SyntheticFrameRecipe recipe;
        recipe.lines = {{500, 1.5, 0}, {250, 1.5, 10}};
        recipe.centre = [](double y) { return 100 + 40 * std::pow((y - 128) / 128, 2); };
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        for (const TracePoint& point : result.report.trace)
            QVERIFY2(std::abs(point.x - recipe.centre(point.y)) < 1,
                     qPrintable(QStringLiteral("y %1 x %2").arg(point.y).arg(point.x)));
        QVERIFY(centreError(result.calibration, recipe) < 0.05);
    }

    // Dark features on a bright background: auto takes them for dark.
    void darkFeatureFoundWithAuto() {
        SyntheticFrameRecipe recipe;
        recipe.background = 3000;
        recipe.dark = true;
        recipe.lines = {{1500, 2, 0}};
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(!result.report.bright);
        QVERIFY(centreError(result.calibration, recipe) < 0.05);
    }

    // The example: a dark band 12 px wide at x = 236 + 48 t^2,
    // t = (y - 256) / 224, in a colour BMP read as its grey level.
    void exampleBandFound() {
        const QImage image(QFINDTESTDATA("../examples/parabola-24bit.bmp"));
        QVERIFY(!image.isNull());
        const FindResult result = findCurvature(greyFrame(image), {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(!result.report.bright);
        for (int y = 0; y < 512; y += 16) {
            const double t = (y - 256) / 224.0;
            QVERIFY2(std::abs(foundCentre(result.calibration, y) - (236 + 48 * t * t)) < 0.5,
                     qPrintable(QString::number(y)));
        }
        QCOMPARE(result.report.recommendedOrder, 2);
    }

    // A float32 frame with NaN and infinite samples (bad pixels, the NaN
    // fill of a corrected frame): they count as 0, and the rest still finds
    // the line.
    void nonFiniteSamplesDoNotSpoilTheSums() {
        SyntheticFrameRecipe recipe;
        recipe.type = SampleType::Float32;
        Frame frame = syntheticCurvedFrame(recipe);
        for (int r = 0; r < frame.height(); ++r) {
            auto row = frame.row<float>(r);
            row[0] = std::numeric_limits<float>::quiet_NaN(); // a vacated edge
            if (r % 37 == 0)
                row[std::size_t(std::lround(recipe.centre(frame.height() - 1 - r)))] =
                    std::numeric_limits<float>::infinity();
        }
        const FindResult result = findCurvature(frame, {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(centreError(result.calibration, recipe) < 0.05);
        QVERIFY(std::isfinite(result.report.fwhm.before) &&
                std::isfinite(result.report.fwhm.linear));
    }

    // Flat noise has no feature: refused, with no calibration.
    void flatNoiseRefused() {
        SyntheticFrameRecipe recipe;
        recipe.background = 100;
        recipe.lines.clear();
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), {});
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(QStringLiteral("no feature stands out of the noise")),
                 qPrintable(result.error));
        QVERIFY(result.calibration.deviation.coefficients.empty());
    }

    void optionsOutsideTheFrameRefused_data() {
        QTest::addColumn<FindOptions>("options");
        QTest::addColumn<QString>("message");
        auto with = [](auto change) {
            FindOptions options;
            change(options);
            return options;
        };
        QTest::newRow("columns beyond the right edge") << with([](FindOptions& o) {
            o.columns = SampleRange{10, 256};
        }) << QStringLiteral("columns 10..256 are not inside the frame's columns 0..255.");
        QTest::newRow("rows reversed") << with([](FindOptions& o) {
            o.rows = SampleRange{50, 40};
        }) << QStringLiteral("rows 50..40 are not inside the frame's rows 0..255.");
        QTest::newRow("negative row") << with([](FindOptions& o) {
            o.rows = SampleRange{-1, 40};
        }) << QStringLiteral("rows -1..40 are not inside the frame's rows 0..255.");
        QTest::newRow("bin 0") << with([](FindOptions& o) { o.bin = 0; })
                               << QStringLiteral("the bin must be 1 to 1024 rows, not 0.");
        QTest::newRow("order 11") << with([](FindOptions& o) { o.order = 11; })
                                  << QStringLiteral("the order must be 0 to 10, not 11.");
    }
    void optionsOutsideTheFrameRefused() {
        QFETCH(FindOptions, options);
        QFETCH(QString, message);
        SyntheticFrameRecipe recipe;
        recipe.poisson = false;
        QCOMPARE(findCurvature(syntheticCurvedFrame(recipe), options).error, message);
    }

    // Columns and rows narrow the search: a second, stronger line outside
    // the columns is not found, and only the rows asked for are measured.
    void columnsAndRowsNarrowTheSearch() {
        SyntheticFrameRecipe recipe;
        recipe.lines = {{300, 1, 0}, {3000, 1, 60}};
        FindOptions options;
        options.columns = SampleRange{90, 170};
        options.rows = SampleRange{20, 200};
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), options);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.report.trace.front().y, 20.0);
        const auto& notes = result.report.notes;
        QVERIFY(std::find(notes.begin(), notes.end(),
                          QStringLiteral("Only rows 20..200 were measured: the shifts of the "
                                         "other rows are extrapolated from the fit.")) !=
                notes.end());
        QCOMPARE(result.report.trace.back().y, 200.0);
        for (const TracePoint& point : result.report.trace)
            QVERIFY(std::abs(point.x - recipe.centre(point.y)) < 0.5);
    }

    // Too few measurable bands for the order asked: refused with the reason.
    void tooFewBandsRefused() {
        SyntheticFrameRecipe recipe;
        FindOptions options;
        options.bin = 128;
        options.order = 2;
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), options);
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(QStringLiteral("only 2 of 2 bands")),
                 qPrintable(result.error));
    }

    // The robust fit: an exact cubic recommends order 3, and a wild point
    // is rejected without moving the curve.
    void robustFitRejectsOutliersAndChoosesTheOrder() {
        std::vector<double> y, x;
        auto cubic = [](double v) { return 5 + 0.01 * v - 2e-4 * v * v + 1e-6 * v * v * v; };
        for (int i = 0; i <= 200; i += 4) {
            y.push_back(i);
            x.push_back(cubic(i) + ((i / 4) % 2 ? 0.02 : -0.02));
        }
        x[10] += 5;
        const RobustFit fit = robustLegendreFit(y, x, {0, 200}, std::nullopt, 10);
        QVERIFY(fit.solved());
        QCOMPARE(fit.recommendedOrder, 3);
        QVERIFY(!fit.used[10]);
        QCOMPARE(std::count(fit.used.begin(), fit.used.end(), char(0)), 1);
        for (double v = 0; v <= 200; v += 10)
            QVERIFY(std::abs(legendreSum(fit.fit.coefficients, LegendreDomain{0, 200}.map(v)) -
                             cubic(v)) < 0.02);
    }

    // The plot shows the trace and the fitted curve over the frame, and the
    // rejected points in their own colour.
    void plotShowsTraceCurveAndRejections() {
        SyntheticFrameRecipe recipe;
        recipe.lines = {{50, 1, 0}};
        FindResult result = findCurvature(syntheticCurvedFrame(recipe), {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        result.report.trace[5].used = false;
        const QImage plot = findPlot(syntheticCurvedFrame(recipe), result, QStringLiteral("test"));
        if (qEnvironmentVariableIsSet("ROWSHIFT_KEEP_PLOT"))
            plot.save(qEnvironmentVariable("ROWSHIFT_KEEP_PLOT"));
        auto count = [&](QRgb colour) {
            int n = 0;
            for (int r = 0; r < plot.height(); ++r)
                for (int j = 0; j < plot.width(); ++j)
                    n += plot.pixel(j, r) == colour;
            return n;
        };
        QVERIFY(count(qRgb(0x1b, 0x9e, 0x3e)) > 100); // trace and residuals
        QVERIFY(count(qRgb(0xd6, 0x27, 0x28)) > 4);   // the rejected point
        QVERIFY(count(qRgb(0xff, 0x8c, 0x00)) > 100); // curve and linear profile
    }

    // The JSON holds what scripts read.
    void reportJsonHasTheFields() {
        SyntheticFrameRecipe recipe;
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), {});
        QVERIFY(result.ok());
        const QJsonObject json = findReportJson(result.report);
        QCOMPARE(json.value(QStringLiteral("shifts")).toArray().size(), recipe.height);
        QCOMPARE(json.value(QStringLiteral("trace")).toArray().size(),
                 qsizetype(result.report.trace.size()));
        const QJsonObject point = json.value(QStringLiteral("trace")).toArray().at(0).toObject();
        QVERIFY(point.contains(QStringLiteral("y")) && point.contains(QStringLiteral("x")) &&
                point.contains(QStringLiteral("used")));
        for (const char* key : {"order", "recommendedOrder", "rms"})
            QVERIFY2(json.value(QLatin1String(key)).isDouble(), key);
        const QJsonObject fwhm = json.value(QStringLiteral("fwhm")).toObject();
        for (const char* key : {"before", "whole", "linear"})
            QVERIFY2(fwhm.value(QLatin1String(key)).isDouble(), key);
    }
};

ROWSHIFT_TEST_MAIN(FindTest)
#include "tst_find.moc"
