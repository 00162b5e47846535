#include "TestMain.h"

#include "SyntheticCurvedFrames.h"
#include "find/CurvatureFinder.h"
#include "find/FieldFinder.h"
#include "find/FindPlot.h"
#include "find/LegendreFit.h"
#include "find/ResultChecks.h"
#include "imageops/FrameTranspose.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace rowshift;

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

// What real frames do to a line, applied to a synthetic frame.
struct Hardship {
    int unlitFrom = -1, unlitTo = -1; // pixel rows holding background only
    int cosmicHits = 0;               // single saturated pixels, anywhere
};

Frame hardFrame(const SyntheticFrameRecipe& recipe, const Hardship& hardship) {
    Frame frame = syntheticCurvedFrame(recipe);
    SyntheticFrameRecipe dark = recipe;
    dark.lines.clear();
    const Frame unlit = syntheticCurvedFrame(dark);
    for (int r = std::max(hardship.unlitFrom, 0); r <= hardship.unlitTo; ++r)
        std::copy(unlit.row<std::uint16_t>(r).begin(), unlit.row<std::uint16_t>(r).end(),
                  frame.row<std::uint16_t>(r).begin());
    std::mt19937 random(recipe.seed + 1);
    for (int i = 0; i < hardship.cosmicHits; ++i)
        frame.row<std::uint16_t>(int(
            random() % std::uint32_t(frame.height())))[random() % std::uint32_t(frame.width())] =
            5000;
    return frame;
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

Q_DECLARE_METATYPE(SyntheticFrameRecipe)
Q_DECLARE_METATYPE(Hardship)
Q_DECLARE_METATYPE(FindMethod)
Q_DECLARE_METATYPE(FindModel)
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(SampleType)
Q_DECLARE_METATYPE(std::function<void(Frame&)>)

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

    // What real frames hold, on a line tilted by 45 px with a bow: the
    // coarse search keeps the trace on the line, the band height follows the
    // signal, and the shifts stay within the frame and near the truth on
    // the lit rows.
    void hardFramesStraightened_data() {
        QTest::addColumn<SyntheticFrameRecipe>("recipe");
        QTest::addColumn<Hardship>("hardship");
        QTest::addColumn<double>("tolerance");
        SyntheticFrameRecipe tilted;
        tilted.width = 400;
        tilted.height = 1600;
        tilted.lines = {{200, 1.5, 0}, {60, 1.5, 12}};
        tilted.centre = [](double y) {
            const double t = (y - 800) / 800;
            return 200 + 22.5 * t + 6 * t * t;
        };
        QTest::newRow("tilt and bow") << tilted << Hardship{} << 0.1;
        QTest::newRow("unlit rows") << tilted << Hardship{0, 399, 0} << 0.1;
        QTest::newRow("cosmic hits") << tilted << Hardship{-1, -1, 300} << 0.1;
        SyntheticFrameRecipe sparse = tilted;
        sparse.background = 0;
        // About one photon every ten rows.
        sparse.lines = {{0.1 / (1.5 * std::sqrt(2 * M_PI)), 1.5, 0}};
        sparse.seed = 3;
        QTest::newRow("sparse photons") << sparse << Hardship{} << 1.0;
    }
    void hardFramesStraightened() {
        QFETCH(SyntheticFrameRecipe, recipe);
        QFETCH(Hardship, hardship);
        QFETCH(double, tolerance);
        const FindResult result = findCurvature(hardFrame(recipe, hardship), {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        const auto [low, high] =
            std::minmax_element(result.report.shifts.begin(), result.report.shifts.end());
        QVERIFY2(*high - *low < 60, qPrintable(QString::number(*high - *low)));
        QVERIFY(result.report.order <= 4);
        double sum = 0;
        int lit = 0;
        for (int y = 0; y < recipe.height; ++y) {
            const int pixelRow = recipe.height - 1 - y;
            if (pixelRow >= hardship.unlitFrom && pixelRow <= hardship.unlitTo)
                continue;
            sum += std::pow(foundCentre(result.calibration, y) - recipe.centre(y), 2);
            ++lit;
        }
        QVERIFY2(std::sqrt(sum / lit) <= tolerance,
                 qPrintable(QString::number(std::sqrt(sum / lit))));
        // A hundred and sixty photons make no column sum to measure a FWHM on.
        if (recipe.background > 0)
            QVERIFY2(result.report.fwhm.whole < 0.3 * result.report.fwhm.before,
                     qPrintable(QStringLiteral("%1 -> %2")
                                    .arg(result.report.fwhm.before)
                                    .arg(result.report.fwhm.whole)));
        if (hardship.unlitTo >= 0) {
            // Held, not extrapolated, over the unlit rows at the top.
            QCOMPARE(result.calibration.extrapolation, Extrapolation::Hold);
            QVERIFY(result.calibration.measuredRows->to <
                    recipe.height - 1 - hardship.unlitTo + 20);
            QCOMPARE(result.calibration.shiftAt(recipe.height - 1),
                     result.calibration.shiftAt(result.calibration.measuredRows->to));
        }
    }

    // A frame whose bands cannot hold the line (a few hundred photons over
    // many rows) is fitted pixel by pixel, every lit pixel near the line at
    // once; a frame whose bands hold it keeps the bands, however dark its
    // background.
    void methodFollowsTheSignal_data() {
        QTest::addColumn<SyntheticFrameRecipe>("recipe");
        QTest::addColumn<FindMethod>("method");
        QTest::addColumn<double>("tolerance");
        SyntheticFrameRecipe sparse;
        sparse.width = 400;
        sparse.height = 1600;
        sparse.background = 0;
        sparse.centre = [](double y) {
            const double t = (y - 800) / 800;
            return 200 - 9 * t - 5 * t * t;
        };
        auto photonsPerRow = [](double photons) { return photons / (1.5 * std::sqrt(2 * M_PI)); };
        sparse.lines = {{photonsPerRow(0.44), 1.5, 0}};
        sparse.seed = 11;
        QTest::newRow("700 photons") << sparse << FindMethod::Pixels << 0.5;
        SyntheticFrameRecipe darkCounts = sparse;
        darkCounts.background = 0.001; // about 640 photons anywhere
        darkCounts.seed = 12;
        QTest::newRow("700 photons and as many dark counts")
            << darkCounts << FindMethod::Pixels << 0.5;
        SyntheticFrameRecipe fewer = sparse;
        fewer.lines = {{photonsPerRow(0.1), 1.5, 0}};
        fewer.seed = 13;
        QTest::newRow("160 photons") << fewer << FindMethod::Pixels << 1.0;
        SyntheticFrameRecipe bright = sparse;
        bright.lines = {{200, 1.5, 0}};
        bright.poisson = false;
        QTest::newRow("noiseless line on nothing") << bright << FindMethod::Bands << 0.05;
    }
    void methodFollowsTheSignal() {
        QFETCH(SyntheticFrameRecipe, recipe);
        QFETCH(FindMethod, method);
        QFETCH(double, tolerance);
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.report.method, method);
        QVERIFY2(centreError(result.calibration, recipe) <= tolerance,
                 qPrintable(QString::number(centreError(result.calibration, recipe))));
        QCOMPARE(findReportJson(result.report)[QStringLiteral("method")].toString(),
                 method == FindMethod::Pixels ? QStringLiteral("pixels") : QStringLiteral("bands"));
        if (method == FindMethod::Pixels)
            QVERIFY(result.report.notes.front().contains(QStringLiteral("every lit pixel")));
    }

    // A calibration that would push the line out of the frame, or move rows
    // by no number at all, is refused with the reason.
    void runawayCalibrationsRefused_data() {
        QTest::addColumn<std::vector<double>>("coefficients");
        QTest::addColumn<QString>("message");
        QTest::newRow("within the frame") << std::vector<double>{0, 30, 5} << QString();
        QTest::newRow("wider than the frame")
            << std::vector<double>{0, 300, 5} << QStringLiteral("span 600.0 px, more than");
        QTest::newRow("not finite")
            << std::vector<double>{0, 1e308, 1e308} << QStringLiteral("is not a finite number");
    }
    void runawayCalibrationsRefused() {
        QFETCH(std::vector<double>, coefficients);
        QFETCH(QString, message);
        Calibration calibration;
        calibration.width = 256;
        calibration.height = 256;
        calibration.deviation.basis = PolynomialBasis::Legendre;
        calibration.deviation.domainLow = 0;
        calibration.deviation.domainHigh = 255;
        calibration.deviation.coefficients = coefficients;
        const QString refusal = runawayRefusal(calibration).reason;
        if (message.isEmpty())
            QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        else
            QVERIFY2(refusal.contains(message), qPrintable(refusal));
    }

    // A line running left to right is found in the transposed frame: the
    // same curve as in the frame itself, and the calibration says so.
    void transposedFrameGivesTheSameCurve() {
        SyntheticFrameRecipe recipe;
        const Frame frame = syntheticCurvedFrame(recipe);
        const FindResult upright = findCurvature(frame, {});
        FindOptions options;
        options.transpose = true;
        const FindResult turned = findCurvature(transposedFrame(frame), options);
        QVERIFY2(turned.ok(), qPrintable(turned.error));
        QVERIFY(turned.calibration.transposed && !upright.calibration.transposed);
        QCOMPARE(turned.report.shifts, upright.report.shifts);
    }

    // A weaker line close beside a strongly curved one, crossing columns the
    // main line passes through elsewhere: the trace stays on the main line.
    // A line bent as a cubic leaves the coarse tilt and bow farthest at the
    // frame's ends, where it is steepest: the trace follows it there, bright
    // or faint in bands, and no row is left out. A line a quarter as bright
    // beside it, where the coarse shape strays towards it near the ends,
    // must not capture a run of bands (the frame's noise decides where).
    void stronglyBentLineFollowedToTheEnds_data() {
        QTest::addColumn<double>("peak");
        QTest::addColumn<int>("bin");
        QTest::addColumn<double>("neighbourOffset"); // 0: no second line
        QTest::addColumn<std::uint32_t>("seed");
        QTest::addColumn<double>("tolerance");
        QTest::newRow("2000 counts") << 2000.0 << 0 << 0.0 << 1u << 0.01;
        QTest::newRow("20 counts, bands of 8") << 20.0 << 8 << 0.0 << 1u << 0.05;
        QTest::newRow("200 counts, a line 15 px right") << 200.0 << 0 << 15.0 << 4u << 0.02;
        QTest::newRow("2000 counts, a line 15 px left") << 2000.0 << 0 << -15.0 << 1u << 0.01;
    }
    void stronglyBentLineFollowedToTheEnds() {
        QFETCH(double, peak);
        QFETCH(int, bin);
        QFETCH(double, neighbourOffset);
        QFETCH(std::uint32_t, seed);
        QFETCH(double, tolerance);
        SyntheticFrameRecipe recipe;
        recipe.width = 200;
        recipe.height = 1024;
        recipe.seed = seed;
        recipe.lines = {{peak, 1, 0}};
        if (neighbourOffset != 0)
            recipe.lines.push_back({peak / 4, 1, neighbourOffset});
        recipe.centre = [](double y) {
            const double t = (2 * y - 1023) / 1023;
            return 100 + 26 * t * t * t;
        };
        FindOptions options;
        if (bin > 0)
            options.bin = bin;
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), options);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(result.report.weakRows.empty());
        const double error = centreError(result.calibration, recipe);
        QVERIFY2(error < tolerance, qPrintable(QString::number(error)));
    }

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

    // The detector's defects count for nothing: each planted into a frame
    // (of the type such a detector writes) leaves find's result as the
    // clean frame's, and the report says what was masked and why.
    void defectsLeaveTheCleanResult_data() {
        QTest::addColumn<SyntheticFrameRecipe>("recipe");
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<std::function<void(Frame&)>>("plant");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<double>("tolerance"); // px, the shifts against the clean frame's
        SyntheticFrameRecipe ccd;
        ccd.background = 170;
        ccd.lines = {{800, 1.2, 0}, {200, 1.2, 15}};
        ccd.seed = 21;
        QTest::newRow("hot pixel 1000 x the line's peak")
            << ccd << SampleType::Float32
            << std::function<void(Frame&)>([](Frame& f) { f.row<float>(60)[20] = 1000 * 1000; })
            << QStringLiteral("isolated") << 1e-5;
        QTest::newRow("wrapped 32-bit value")
            << ccd << SampleType::UInt32 << std::function<void(Frame&)>([](Frame& f) {
                   f.row<std::uint32_t>(128)[200] = 4294955414u;
               })
            << QStringLiteral("topOfType") << 1e-5;
        QTest::newRow("-2 sentinels")
            << ccd << SampleType::Int32 << std::function<void(Frame&)>([](Frame& f) {
                   std::mt19937 random(5);
                   for (int i = 0; i < 200; ++i)
                       f.row<std::int32_t>(int(random() % 256))[random() % 256] = -2;
               })
            << QStringLiteral("sentinel") << 0.05;
        QTest::newRow("hot column")
            << ccd << SampleType::UInt16 << std::function<void(Frame&)>([](Frame& f) {
                   for (int r = 0; r < f.height(); ++r)
                       f.row<std::uint16_t>(r)[40] += 2000;
               })
            << QStringLiteral("column") << 1e-5;
        SyntheticFrameRecipe sparse;
        sparse.width = 400;
        sparse.height = 1600;
        sparse.background = 0;
        sparse.centre = [](double y) { return 200 - 9 * (y - 800) / 800; };
        sparse.lines = {{0.44 / (1.5 * std::sqrt(2 * M_PI)), 1.5, 0}};
        sparse.seed = 11;
        QTest::newRow("hot pixel in a sparse frame")
            << sparse << SampleType::UInt16
            << std::function<void(Frame&)>([](Frame& f) { f.row<std::uint16_t>(500)[30] = 5000; })
            << QStringLiteral("isolated") << 1e-5;
    }
    void defectsLeaveTheCleanResult() {
        QFETCH(SyntheticFrameRecipe, recipe);
        QFETCH(SampleType, type);
        QFETCH(std::function<void(Frame&)>, plant);
        QFETCH(QString, reason);
        QFETCH(double, tolerance);
        const Frame clean = convertedFrame(syntheticCurvedFrame(recipe), type);
        Frame planted = clean;
        plant(planted);
        const FindResult expected = findCurvature(clean, {});
        const FindResult result = findCurvature(planted, {});
        QVERIFY2(expected.ok() && result.ok(), qPrintable(expected.error + result.error));
        QCOMPARE(result.report.method, expected.report.method);
        double largest = 0;
        for (std::size_t y = 0; y < result.report.shifts.size(); ++y)
            largest =
                std::max(largest, std::abs(result.report.shifts[y] - expected.report.shifts[y]));
        QVERIFY2(largest <= tolerance, qPrintable(QString::number(largest)));
        QVERIFY(std::abs(result.calibration.line.intercept - expected.calibration.line.intercept) <=
                tolerance);
        const QJsonObject masked =
            findReportJson(result.report)[QStringLiteral("masked")].toObject();
        QVERIFY(masked[reason].toInt() > 0);
        QCOMPARE(masked[QStringLiteral("total")].toInt(), masked[reason].toInt());
        QCOMPARE(std::size_t(masked[reason].toInt()), result.mask.maskedCount());
    }

    // A mask given with the frame: a bright band the user knows to be no
    // line (a reflection, a broken column pair) counts for nothing, nor does
    // the frame's own defect beside it; without the detector's own search,
    // the mask alone.
    void givenMaskCountsForNothing() {
        SyntheticFrameRecipe recipe;
        recipe.seed = 17;
        const Frame clean = syntheticCurvedFrame(recipe);
        Frame frame = clean;
        PixelMask mask(frame.width(), frame.height());
        for (int r = 0; r < frame.height(); ++r)
            for (int x = 30; x < 34; ++x) {
                frame.row<std::uint16_t>(r)[std::size_t(x)] = 60000;
                mask.mark(x, r, MaskReason::Given);
            }
        frame.row<std::uint16_t>(10)[200] = 60000; // a hot pixel beside it
        FindOptions options;
        options.mask = mask;
        const FindResult result = findCurvature(frame, options);
        const FindResult expected = findCurvature(clean, {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        QVERIFY(centreError(result.calibration, recipe) < 0.01);
        QVERIFY(std::abs(centreError(result.calibration, recipe) -
                         centreError(expected.calibration, recipe)) < 0.002);
        QCOMPARE(result.report.masked.of(MaskReason::Given), std::size_t(4 * 256));
        QCOMPARE(result.report.masked.of(MaskReason::Isolated), std::size_t(1));
        options.maskDefects = false;
        QCOMPARE(findCurvature(frame, options).report.masked.total(), std::size_t(4 * 256));
        // A mask of another size is refused, naming both.
        options.mask = PixelMask(10, 10);
        QCOMPARE(findCurvature(frame, options).error,
                 QStringLiteral("the mask is 10 x 10 but the frames are 256 x 256."));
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

    // A bright frame edge stands out of a flat column sum (as in frames
    // whose lines run along the rows) but is no line: refused, with the
    // hint to turn the frame. (Two columns wide: a single bright column is
    // a hot column, masked.)
    void edgeWithoutWidthRefused() {
        SyntheticFrameRecipe recipe;
        recipe.background = 100;
        recipe.lines.clear();
        Frame frame = syntheticCurvedFrame(recipe);
        visitSampleType(frame.type(), [&](auto zero) {
            using T = decltype(zero);
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < 2; ++x)
                    frame.row<T>(y)[std::size_t(x)] = T(frame.row<T>(y)[std::size_t(x)] + T(20));
        });
        const FindResult result = findCurvature(frame, {});
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(QStringLiteral("does not fall to half")) &&
                     result.refusal == FindRefusal::NoLine,
                 qPrintable(result.error));
        QVERIFY(result.calibration.deviation.coefficients.empty());
    }

    // A result the finder's own measurements doubt is refused, with the
    // report kept to show why: a feature one pixel or one column wide is a
    // defect, not a line (here with the defect search off, as a defect it
    // does not know would be).
    void oneColumnFeatureRefused_data() {
        QTest::addColumn<int>("columnsWide");
        QTest::addColumn<bool>("refused");
        QTest::newRow("one column") << 1 << true;
        QTest::newRow("three columns") << 3 << false;
    }
    void oneColumnFeatureRefused() {
        QFETCH(int, columnsWide);
        QFETCH(bool, refused);
        SyntheticFrameRecipe recipe;
        recipe.background = 100;
        recipe.lines.clear();
        Frame frame = syntheticCurvedFrame(recipe);
        for (int r = 0; r < frame.height(); ++r)
            for (int x = 0; x < columnsWide; ++x)
                frame.row<std::uint16_t>(r)[std::size_t(80 + x)] += std::uint16_t(x == 1 ? 400 : 300);
        FindOptions options;
        options.maskDefects = false;
        const FindResult result = findCurvature(frame, options);
        QCOMPARE(!result.ok(), refused);
        if (refused) {
            QCOMPARE(result.refusal, FindRefusal::Doubtful);
            QVERIFY2(result.error.contains(QStringLiteral("narrower than a line spread over the "
                                                          "rows can be (1.2 px)")),
                     qPrintable(result.error));
        }
    }

    // The share of the line's counts a correction keeps is exact: all of it
    // when the rows stay in the frame, the part left inside when the shifts
    // push the line over the edge, never more than all.
    void keptShareCountsWhatStaysInTheFrame_data() {
        QTest::addColumn<double>("shift");
        QTest::addColumn<double>("expected");
        QTest::newRow("no shift") << 0.0 << 1.0;
        QTest::newRow("towards the middle") << -20.0 << 1.0;
        QTest::newRow("half over the edge") << 10.5 << 0.5;
        QTest::newRow("beyond the edge") << 30.0 << 0.0;
    }
    void keptShareCountsWhatStaysInTheFrame() {
        QFETCH(double, shift);
        QFETCH(double, expected);
        SyntheticFrameRecipe recipe;
        recipe.poisson = false;
        recipe.centre = [](double) { return 10.0; };
        const Frame frame = syntheticCurvedFrame(recipe);
        const std::vector<double> shifts(std::size_t(frame.height()), shift);
        const double kept = keptLineShare(frame, {0, frame.height() - 1}, shifts, 10 - shift,
                                          8, true);
        QVERIFY2(std::abs(kept - expected) < 0.01, qPrintable(QString::number(kept)));
        QVERIFY(kept <= 1);
    }

    // Shifts that span less than a pixel: the report says whole-pixel shifts
    // cannot sharpen the line.
    void subPixelShiftsNoted_data() {
        QTest::addColumn<double>("tilt"); // px over the frame's height
        QTest::addColumn<bool>("noted");
        QTest::newRow("half a pixel") << 0.5 << true;
        QTest::newRow("ten pixels") << 10.0 << false;
    }
    void subPixelShiftsNoted() {
        QFETCH(double, tilt);
        QFETCH(bool, noted);
        SyntheticFrameRecipe recipe;
        recipe.centre = [tilt](double y) { return 120 + tilt * y / 255; };
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), {});
        QVERIFY2(result.ok(), qPrintable(result.error));
        const bool said = std::any_of(result.report.notes.begin(), result.report.notes.end(),
                                      [](const QString& note) {
                                          return note.contains(QStringLiteral(
                                              "whole-pixel shifts move almost no row"));
                                      });
        QCOMPARE(said, noted);
    }

    // Lines that bend differently across the frame (sags of 1 to 9 px, rising
    // with the column) get a shift that depends on the column: every line
    // placed within 0.05 px of its true course. Lines bent alike keep one
    // curve; a field asked of one line is refused.
    void fieldFollowsLinesThatBendDifferently_data() {
        QTest::addColumn<bool>("alike");
        QTest::addColumn<int>("lines");
        QTest::addColumn<FindModel>("model");
        QTest::addColumn<FindModel>("chosen");
        QTest::newRow("sag rising across the field") << false << 4 << FindModel::Auto
                                                     << FindModel::Field;
        QTest::newRow("bent alike") << true << 4 << FindModel::Auto << FindModel::Rows;
        QTest::newRow("bending differently, rows asked") << false << 4 << FindModel::Rows
                                                << FindModel::Rows;
        QTest::newRow("one line, field asked") << false << 1 << FindModel::Field
                                               << FindModel::Field;
    }
    void fieldFollowsLinesThatBendDifferently() {
        QFETCH(bool, alike);
        QFETCH(int, lines);
        QFETCH(FindModel, model);
        QFETCH(FindModel, chosen);
        SyntheticFrameRecipe recipe;
        recipe.width = 400;
        recipe.height = 256;
        recipe.lines.clear();
        std::vector<std::function<double(double)>> paths;
        for (int k = 0; k < lines; ++k) {
            const double column = 60 + 90 * k;
            const double sag = alike ? 5 : 1 + 8 * column / 400;
            paths.push_back([=](double y) { return column + sag * std::pow((y - 127.5) / 127.5, 2); });
            recipe.lines.push_back({2000, 1.2, 0, paths.back()});
        }
        FindOptions options;
        options.model = model;
        const FindResult result = findCurvature(syntheticCurvedFrame(recipe), options);
        if (lines < MinimumFieldLines) {
            QCOMPARE(result.refusal, FindRefusal::TooFewLines);
            return;
        }
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.report.model, chosen);
        QCOMPARE(result.calibration.variesAlongRows(), chosen == FindModel::Field);
        if (model == FindModel::Rows) {
            QVERIFY(result.report.lines.empty());
            return;
        }
        QCOMPARE(int(result.report.lines.size()), lines);
        if (chosen != FindModel::Field)
            return;
        for (const auto& path : paths) {
            const double u = path(127.5);
            double squares = 0;
            for (int y = 0; y < recipe.height; ++y)
                squares += std::pow(u + result.calibration.shiftAt(u, y) - path(y), 2);
            QVERIFY2(std::sqrt(squares / recipe.height) < 0.05,
                     qPrintable(QString::number(std::sqrt(squares / recipe.height))));
        }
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
                          QStringLiteral("Rows 20..200 were measured: the shifts of the other "
                                         "rows are held at the values of the nearest measured "
                                         "row.")) != notes.end());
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
        FindOptions everyRow;
        everyRow.bin = 1;
        FindResult result = findCurvature(syntheticCurvedFrame(recipe), everyRow);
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
