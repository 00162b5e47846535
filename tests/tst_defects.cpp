#include "TestMain.h"

#include "SyntheticCurvedFrames.h"
#include "defects/DefectSearch.h"
#include "defects/FrameLevels.h"
#include "defects/MaskedFill.h"
#include "frame/PixelMask.h"
#include "stats/ProfileStats.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

using namespace rowshift;

namespace {

// Frames of the kinds detectors give, with a curved line and no defect.
SyntheticFrameRecipe ccdLike() {
    SyntheticFrameRecipe recipe; // 256 x 256 uint16, a line of 1000 counts a row
    recipe.background = 170;
    recipe.lines = {{600, 1.2, 0}, {150, 1.2, 14}};
    return recipe;
}

SyntheticFrameRecipe sparsePhotons() {
    SyntheticFrameRecipe recipe;
    recipe.background = 0.002;
    recipe.lines = {{0.4, 1.2, 0}}; // about one photon a row
    recipe.seed = 5;
    return recipe;
}

SyntheticFrameRecipe narrowLine() {
    SyntheticFrameRecipe recipe;
    recipe.lines = {{3000, 0.5, 0}}; // FWHM about 1.3 px: the narrowest a line is
    recipe.centre = [](double y) { return 120.3 + 0.01 * y; };
    recipe.seed = 9;
    return recipe;
}

SyntheticFrameRecipe floatFrame() {
    SyntheticFrameRecipe recipe = ccdLike();
    recipe.type = SampleType::Float32;
    recipe.seed = 4;
    return recipe;
}

// A defect planted into a frame, and the pixels (x, row) it must mask.
using Plant = std::function<void(Frame&)>;
struct Planted {
    Plant plant;
    std::vector<std::pair<int, int>> pixels;
    MaskReason reason = MaskReason::None;
};

template <class T> void setPixel(Frame& frame, int x, int row, T value) {
    frame.row<T>(row)[std::size_t(x)] = value;
}

// The highest sample of a frame.
double highest(const Frame& frame) {
    double top = -HUGE_VAL;
    visitSampleType(frame.type(), [&](auto zero) {
        for (const auto v : frame.samples<decltype(zero)>())
            top = std::max(top, double(v));
    });
    return top;
}

} // namespace

Q_DECLARE_METATYPE(SyntheticFrameRecipe)
Q_DECLARE_METATYPE(SampleType)
Q_DECLARE_METATYPE(Planted)

class DefectsTest : public QObject {
    Q_OBJECT
private slots:
    // A mask given as a frame: every non-zero pixel is bad; it turns with the
    // frame, counts its pixels by reason and says so.
    void maskFromAFrame() {
        Frame given(4, 3, SampleType::Float32);
        given.row<float>(0)[1] = 1;
        given.row<float>(2)[3] = std::nanf("");
        const PixelMask mask = maskFromFrame(given);
        QCOMPARE(mask.maskedCount(), std::size_t(2));
        QVERIFY(mask.masked(1, 0) && mask.masked(3, 2) && !mask.masked(0, 0));
        QVERIFY(mask.rowHasMasked(0) && !mask.rowHasMasked(1));
        QCOMPARE(mask.counts().of(MaskReason::Given), std::size_t(2));
        const PixelMask turned = transposedMask(mask);
        QCOMPARE(turned.width(), 3);
        QVERIFY(turned.masked(0, 1) && turned.masked(2, 3));
        QCOMPARE(transposedMask(turned), mask);
        QVERIFY(maskSizeProblem(mask, 4, 3).isEmpty());
        QCOMPARE(maskSizeProblem(mask, 3, 4),
                 QStringLiteral("the mask is 4 x 3 but the frames are 3 x 4."));
        PixelMask more(4, 3);
        more.mark(1, 0, MaskReason::Isolated); // the first reason stays
        more.mark(2, 1, MaskReason::Column);
        more.include(mask);
        QCOMPARE(more.reason(1, 0), MaskReason::Isolated);
        QCOMPARE(more.maskedCount(), std::size_t(3));
        QCOMPARE(maskCountsText(more.counts()),
                 QStringLiteral("3 pixels masked: 1 given in the mask, 1 in columns one pixel "
                                "wide far above or below their neighbours, 1 single pixels far "
                                "above all their neighbours"));
        const QJsonObject json = maskCountsJson(more.counts());
        QCOMPARE(json[QStringLiteral("total")].toInt(), 3);
        QCOMPARE(json[QStringLiteral("isolated")].toInt(), 1);
        QCOMPARE(json[QStringLiteral("sentinel")].toInt(), 0);

        // A mask with nothing masked yet reads as all good, row by row, and
        // equals any other of its size with nothing masked (a frame of
        // zeros given as a mask), but not one of another size.
        const PixelMask clean(4, 3);
        QCOMPARE(clean.row(2).size(), std::size_t(4));
        QVERIFY(std::all_of(clean.row(2).begin(), clean.row(2).end(),
                            [](std::uint8_t reason) { return reason == 0; }));
        QCOMPARE(clean.reason(3, 2), MaskReason::None);
        QCOMPARE(clean, maskFromFrame(Frame(4, 3, SampleType::UInt8)));
        QVERIFY(!(clean == PixelMask(3, 4)));
        PixelMask marked = clean;
        marked.mark(3, 2, MaskReason::Given);
        QVERIFY(!(marked == clean) && !clean.masked(3, 2));
        QCOMPARE(marked, transposedMask(transposedMask(marked)));
    }

    // Masked pixels are measured as their good neighbours along the column
    // say; a masked column, from its row.
    void filledFromTheGoodNeighbours() {
        Frame frame(5, 5, SampleType::UInt16);
        for (int r = 0; r < 5; ++r)
            for (int x = 0; x < 5; ++x)
                frame.row<std::uint16_t>(r)[std::size_t(x)] = std::uint16_t(10 * r + x);
        PixelMask mask(5, 5);
        mask.mark(1, 1, MaskReason::Isolated); // between rows 0 and 2: 10 * 1 + 1
        mask.mark(2, 0, MaskReason::Given);    // top row: its row is nearer than the good row below
        mask.mark(2, 1, MaskReason::Given);    // the row below is nearer than the good pixel left
        for (int r = 0; r < 5; ++r)            // a whole column: from its left and right
            mask.mark(4, r, MaskReason::Column);
        frame.row<std::uint16_t>(1)[1] = 60000;
        const Frame filled = filledFrame(frame, mask);
        QCOMPARE(filled.row<std::uint16_t>(1)[1], std::uint16_t(11));
        QCOMPARE(filled.row<std::uint16_t>(0)[2], std::uint16_t(2));
        QCOMPARE(filled.row<std::uint16_t>(1)[2], std::uint16_t(22));
        QCOMPARE(filled.row<std::uint16_t>(3)[4], std::uint16_t(33)); // the one good neighbour
        QCOMPARE(filled.row<std::uint16_t>(3)[3], std::uint16_t(33)); // good pixels stay
    }

    // Frames without a defect have nothing masked: a CCD-like frame on a
    // bias, sparse photons (a single photon is one pixel), the narrowest line
    // an instrument makes, float samples, and the example's 8-bit picture of a
    // dark band on white.
    void cleanFramesHaveNoDefects_data() {
        QTest::addColumn<SyntheticFrameRecipe>("recipe");
        QTest::newRow("CCD-like") << ccdLike();
        QTest::newRow("sparse photons") << sparsePhotons();
        QTest::newRow("narrow straight line") << narrowLine();
        QTest::newRow("float") << floatFrame();
        SyntheticFrameRecipe white;
        white.type = SampleType::UInt8;
        white.background = 255;
        white.dark = true;
        white.poisson = false;
        white.lines = {{200, 2, 0}};
        QTest::newRow("8-bit picture") << white;
        SyntheticFrameRecipe saturated = ccdLike();
        saturated.lines = {{70000, 2, 0}};
        saturated.poisson = false;
        QTest::newRow("16-bit white line (the frame's level is not)") << saturated;
    }
    void cleanFramesHaveNoDefects() {
        QFETCH(SyntheticFrameRecipe, recipe);
        const PixelMask mask = frameDefects(syntheticCurvedFrame(recipe));
        if (QByteArray(QTest::currentDataTag()).startsWith("16-bit"))
            QVERIFY(mask.maskedCount() < 3 * std::size_t(recipe.height)); // the saturated core
        else
            QVERIFY2(!mask.any(), qPrintable(maskCountsText(mask.counts())));
    }

    // Each defect is found, and nothing else: the pixels it planted are
    // masked for its reason, and as many pixels are masked in all.
    void defectsFound_data() {
        QTest::addColumn<SyntheticFrameRecipe>("recipe");
        QTest::addColumn<SampleType>("type");
        QTest::addColumn<Planted>("planted");
        const auto at = [](int x, int row) { return std::pair<int, int>(x, row); };
        QTest::newRow("hot pixel 1000 x the line's peak")
            << ccdLike() << SampleType::Float32
            << Planted{[](Frame& f) { setPixel<float>(f, 40, 90, float(1000 * highest(f))); },
                       {at(40, 90)},
                       MaskReason::Isolated};
        QTest::newRow("hot pixel in the line's core")
            << ccdLike() << SampleType::UInt32
            << Planted{[](Frame& f) { setPixel<std::uint32_t>(f, 120, 128, 600000); },
                       {at(120, 128)},
                       MaskReason::Isolated};
        QTest::newRow("hot pixel in a sparse frame")
            << sparsePhotons() << SampleType::UInt16
            << Planted{[](Frame& f) { setPixel<std::uint16_t>(f, 30, 30, 400); },
                       {at(30, 30)},
                       MaskReason::Isolated};
        QTest::newRow("wrapped 32-bit value")
            << ccdLike() << SampleType::UInt32
            << Planted{[](Frame& f) { setPixel<std::uint32_t>(f, 200, 10, 4294955414u); },
                       {at(200, 10)},
                       MaskReason::TopOfType};
        QTest::newRow("saturated 16-bit pixels")
            << ccdLike() << SampleType::UInt16
            << Planted{[](Frame& f) {
                           setPixel<std::uint16_t>(f, 60, 60, 65535);
                           setPixel<std::uint16_t>(f, 61, 60, 65535);
                       },
                       {at(60, 60), at(61, 60)},
                       MaskReason::TopOfType};
        QTest::newRow("-2 sentinels and a gap of -1")
            << ccdLike() << SampleType::Int32
            << Planted{[](Frame& f) {
                           setPixel<std::int32_t>(f, 7, 7, -2);
                           for (int x = 0; x < f.width(); ++x)
                               setPixel<std::int32_t>(f, x, 100, -1);
                       },
                       [] {
                           std::vector<std::pair<int, int>> pixels{{7, 7}};
                           for (int x = 0; x < 256; ++x)
                               pixels.emplace_back(x, 100);
                           return pixels;
                       }(),
                       MaskReason::Sentinel};
        QTest::newRow("sentinels of a float frame of counts")
            << sparsePhotons() << SampleType::Float32
            << Planted{[](Frame& f) { setPixel<float>(f, 3, 4, -2.0f); },
                       {at(3, 4)},
                       MaskReason::Sentinel};
        QTest::newRow("not a number")
            << floatFrame() << SampleType::Float32
            << Planted{[](Frame& f) { setPixel<float>(f, 5, 6, std::nanf("")); },
                       {at(5, 6)},
                       MaskReason::NotANumber};
        const auto column = [](int x) {
            std::vector<std::pair<int, int>> pixels;
            for (int r = 0; r < 256; ++r)
                pixels.emplace_back(x, r);
            return pixels;
        };
        QTest::newRow("hot column") << ccdLike() << SampleType::UInt16
                                    << Planted{[](Frame& f) {
                                                   for (int r = 0; r < f.height(); ++r)
                                                       f.row<std::uint16_t>(r)[50] += 400;
                                               },
                                               column(50), MaskReason::Column};
        QTest::newRow("dead column") << ccdLike() << SampleType::UInt16
                                     << Planted{[](Frame& f) {
                                                    for (int r = 0; r < f.height(); ++r)
                                                        f.row<std::uint16_t>(r)[200] = 0;
                                                },
                                                column(200), MaskReason::Column};
        QTest::newRow("hot column in a sparse frame")
            << sparsePhotons() << SampleType::UInt16
            << Planted{[](Frame& f) {
                           for (int r = 0; r < f.height(); ++r)
                               f.row<std::uint16_t>(r)[70] += 3;
                       },
                       column(70), MaskReason::Column};
    }
    void defectsFound() {
        QFETCH(SyntheticFrameRecipe, recipe);
        QFETCH(SampleType, type);
        QFETCH(Planted, planted);
        Frame frame = convertedFrame(syntheticCurvedFrame(recipe), type);
        planted.plant(frame);
        const PixelMask mask = frameDefects(frame);
        for (const auto& [x, row] : planted.pixels)
            QCOMPARE(mask.reason(x, row), planted.reason);
        QVERIFY2(mask.maskedCount() == planted.pixels.size(),
                 qPrintable(maskCountsText(mask.counts())));
    }

    // The levels a frame shows: a CCD's bias and read noise, the counts per
    // photon of a frame whose photons make many counts, a photon frame's
    // zeros and quantum.
    // The levels take their medians of small counts from histograms: the
    // same numbers as a selection over the values listed.
    void medianOfAHistogram_data() {
        QTest::addColumn<std::vector<double>>("values");
        QTest::newRow("none") << std::vector<double>{};
        QTest::newRow("one") << std::vector<double>{7};
        QTest::newRow("odd") << std::vector<double>{5, 1, 9, 3, 3};
        QTest::newRow("even, middle ones apart") << std::vector<double>{4, 1, 10, 2};
        QTest::newRow("even, with zeros") << std::vector<double>{0, 0, 0, 65535};
        QTest::newRow("all alike") << std::vector<double>{12, 12, 12, 12, 12, 12};
    }
    void medianOfAHistogram() {
        QFETCH(std::vector<double>, values);
        std::vector<std::uint32_t> counts(65536, 0);
        for (const double value : values)
            ++counts[std::size_t(value)];
        QCOMPARE(medianOfHistogram(counts), medianOf(values));
        std::vector<double> reordered = values;
        QCOMPARE(medianInPlace(reordered), medianOf(values));
    }

    void levelsOfTheFrame() {
        SyntheticFrameRecipe recipe = ccdLike();
        recipe.width = 512;
        recipe.height = 512;
        recipe.centre = [](double y) { return 200 + 0.05 * y; };
        // 20 counts a photon: the counts of a frame of photons, times 20.
        Frame photons = syntheticCurvedFrame(recipe);
        for (auto& v : photons.samples<std::uint16_t>())
            v = std::uint16_t(20 * v);
        const FrameLevels levels = frameLevels(photons, PixelMask(512, 512));
        QVERIFY2(std::abs(levels.background - 3400) < 60,
                 qPrintable(QString::number(levels.background)));
        QVERIFY2(std::abs(levels.gain - 20) < 3, qPrintable(QString::number(levels.gain)));
        QCOMPARE(levels.quantum, 1.0);
        const FrameLevels sparse =
            frameLevels(syntheticCurvedFrame(sparsePhotons()), PixelMask(256, 256));
        QCOMPARE(sparse.background, 0.0);
        QCOMPARE(sparse.readNoise, 0.0);
        // One photon at least.
        QVERIFY2(sparse.noiseAt(0) >= 1 && sparse.noiseAt(0) < 1.5,
                 qPrintable(QString::number(sparse.noiseAt(0))));
    }

    // In a series, a pixel far above its neighbours in every frame is the
    // detector's; one that is so in one frame only (a cosmic-ray hit, in the
    // first frame or a later one) or in some of them is not.
    void persistentPixelsOfASeries() {
        std::vector<Frame> frames;
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            SyntheticFrameRecipe recipe = sparsePhotons();
            recipe.seed = seed;
            frames.push_back(syntheticCurvedFrame(recipe));
            setPixel<std::uint16_t>(frames.back(), 20, 40, 30); // hot in every frame
        }
        setPixel<std::uint16_t>(frames[1], 90, 90, 500); // a hit in one frame
        setPixel<std::uint16_t>(frames[0], 60, 70, 500); // ... in the first
        setPixel<std::uint16_t>(frames[0], 100, 30, 30); // hot in two frames of three
        setPixel<std::uint16_t>(frames[1], 100, 30, 30);
        const std::vector<FrameRef> refs(frames.begin(), frames.end());
        const PixelMask mask = seriesDefects(refs).pixels;
        QCOMPARE(mask.reason(20, 40), MaskReason::Persistent);
        QVERIFY(!mask.masked(90, 90));
        QVERIFY(!mask.masked(60, 70));
        QVERIFY(!mask.masked(100, 30));
        QCOMPARE(mask.maskedCount(), std::size_t(1));

        // A frame of another size is no part of the series' survey.
        const Frame other(50, 40, SampleType::UInt16);
        const std::vector<FrameRef> mixed = {refs[0], other, refs[1], refs[2]};
        QCOMPARE(seriesDefects(mixed).pixels, mask);
    }
};

ROWSHIFT_TEST_MAIN(DefectsTest)
#include "tst_defects.moc"
