// The pure parts of the frames window: contrast, display levels, pooling
// when zoomed out, the view's coordinates, ranges as text and the words a
// failed find is shown with.

#include "TestMain.h"

#include "frameswindow/FindAdvice.h"
#include "frameswindow/FrameDisplay.h"
#include "frameswindow/RangeText.h"
#include "frameswindow/ViewTransform.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace rowshift;

// Declared as metatypes so that FindRefusal and Stretch values can be carried through QTest data
// columns and read back with QFETCH.
Q_DECLARE_METATYPE(FindRefusal)

Q_DECLARE_METATYPE(Stretch)

namespace {

// Builds a frame of the given size and sample type with every sample set to value; the callers
// pair T with the matching SampleType (float with Float32, std::uint16_t with UInt16), since
// samples<T>() is used to reach the storage.
template <class T> Frame filled(int width, int height, SampleType type, T value) {
    Frame frame(width, height, type);
    for (T& sample : frame.samples<T>())
        sample = value;
    return frame;
}

} // namespace

// Each private slot is one test; a slot ending in _data fills the table of rows that the slot of
// the same name runs once per row.
class TestFrameDisplay : public QObject {
    Q_OBJECT
private slots:
    // A CCD frame whose counts sit at 160-300: the range covers them, not
    // the 16-bit scale, so they become visible grey levels.
    void lowCountFrameSpreadsOverTheGreyLevels() {
        // 100 x 100 gives 10000 samples; 7919 leaves 23 modulo 141, and 23 shares no factor with
        // 141, so every 141 consecutive samples take each count from 160 to 300 once, in a
        // scattered order.
        Frame frame(100, 100, SampleType::UInt16);
        auto samples = frame.samples<std::uint16_t>();
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::uint16_t(160 + (i * 7919) % 141);
        // The checks accept a low within 5 counts above the smallest sample and a high within 5
        // below the largest, rather than demanding the exact extremes.
        const DisplayRange range = autoContrast(frame);
        QVERIFY(range.low >= 160 && range.low < 165);
        QVERIFY(range.high > 295 && range.high <= 300);
        // Under a linear grey map, the near-black and near-white pixels found below show that the
        // 141-count span was spread over almost all 256 grey levels.
        const QImage image = displayImage(frame, {range, Stretch::Linear, ColourMap::Grey});
        int darkest = 255, brightest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
                brightest = std::max(brightest, qGray(image.pixel(x, y)));
            }
        QVERIFY(darkest < 10);
        QVERIFY(brightest > 245);
    }

    // Photon events: a frame of zeros but for a few single counts. The top
    // of the range comes from the photons, so they show.
    void sparsePhotonFrameShowsItsPhotons_data() {
        // The sample type goes through the table as an int and is turned back with
        // SampleType(type) when fetched.
        QTest::addColumn<int>("type");
        QTest::newRow("uint16") << int(SampleType::UInt16);
        QTest::newRow("uint8") << int(SampleType::UInt8);
        QTest::newRow("float32") << int(SampleType::Float32);
        QTest::newRow("int32") << int(SampleType::Int32);
    }
    void sparsePhotonFrameShowsItsPhotons() {
        QFETCH(int, type);
        Frame frame(400, 300, SampleType(type));
        // visitSampleType calls the lambda with a zero of the frame's sample type, so T matches
        // the frame and samples<T>() reaches its storage.
        visitSampleType(frame.type(), [&](auto zero) {
            using T = decltype(zero);
            auto samples = frame.samples<T>();
            // 400 x 300 = 120000 samples, so indices 0, 997, ..., 119640 give 121 lit samples
            // whose counts cycle 1, 2, 3; all others stay zero.
            for (std::size_t i = 0; i < samples.size(); i += 997)
                samples[i] = T(1 + (i / 997) % 3); // 1..3 photons
        });
        const DisplayRange range = autoContrast(frame);
        // With high at most 3 and a linear stretch from 0, one photon lands at 1/3 of full level
        // or above, so it stays visible.
        QCOMPARE(range.low, 0.0);
        QVERIFY(range.high >= 1 && range.high <= 3);
        QVERIFY(displayLevel(1, {range, Stretch::Linear, ColourMap::Grey}) >= 1.0 / 3);
    }

    void flatAndNonFiniteFramesGetAUsableRange() {
        // A frame of all 7s gives the one-count-wide range {7, 8} instead of a range with no
        // width.
        const DisplayRange flat = autoContrast(filled<std::uint16_t>(8, 8, SampleType::UInt16, 7));
        QCOMPARE(flat, (DisplayRange{7, 8}));
        // Only samples 3 and 4 (5 and 9) are finite; the range must come from them, and a NaN
        // value must map to level 0 even under the log stretch.
        Frame nan =
            filled<float>(8, 8, SampleType::Float32, std::numeric_limits<float>::quiet_NaN());
        nan.samples<float>()[3] = 5;
        nan.samples<float>()[4] = 9;
        const DisplayRange finite = autoContrast(nan);
        QVERIFY(std::isfinite(finite.low) && std::isfinite(finite.high));
        QVERIFY(finite.high > finite.low);
        QCOMPARE(displayLevel(std::nan(""), {finite, Stretch::Log, ColourMap::Grey}), 0.0);
    }

    // Every row uses the range 100..200: 125 is t = 0.25 of the way, so linear gives 0.25 and sqrt
    // gives 0.5; 110 is t = 0.1, and the log row expects log1p(1000 t) / log1p(1000); values
    // outside the range clamp to 0 or 1.
    void stretchesMapTheRangeOntoZeroToOne_data() {
        QTest::addColumn<Stretch>("stretch");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("level");
        QTest::newRow("below the range") << Stretch::Linear << -5.0 << 0.0;
        QTest::newRow("above the range") << Stretch::Log << 500.0 << 1.0;
        QTest::newRow("linear, a quarter") << Stretch::Linear << 125.0 << 0.25;
        QTest::newRow("sqrt, a quarter") << Stretch::Sqrt << 125.0 << 0.5;
        QTest::newRow("log, a tenth")
            << Stretch::Log << 110.0 << std::log1p(100.0) / std::log1p(1000.0);
        QTest::newRow("log, the top") << Stretch::Log << 500.0 << 1.0;
    }
    void stretchesMapTheRangeOntoZeroToOne() {
        QFETCH(Stretch, stretch);
        QFETCH(double, value);
        QFETCH(double, level);
        // A tolerance of 1e-12 instead of exact equality, since the expected log level is computed
        // separately from displayLevel.
        QVERIFY(qAbs(displayLevel(value, {{100, 200}, stretch, ColourMap::Grey}) - level) < 1e-12);
    }

    void colourTablesRunFromDarkToBright() {
        // Both maps must have 256 entries and run from a dark first entry (grey under 80) to a
        // bright last one (grey over 200).
        for (ColourMap map : {ColourMap::Grey, ColourMap::Perceptual}) {
            const QVector<QRgb> table = colourTable(map);
            QCOMPARE(table.size(), 256);
            QVERIFY(qGray(table.front()) < 80);
            QVERIFY(qGray(table.back()) > 200);
        }
        // The perceptual map is not grey.
        const QRgb middle = colourTable(ColourMap::Perceptual)[128];
        // At least two channels of the middle entry differ, so the perceptual table is not a grey
        // ramp.
        QVERIFY(qRed(middle) != qGreen(middle) || qGreen(middle) != qBlue(middle));
    }

    // Zoomed out, each screen pixel shows the largest sample under it: a
    // single photon anywhere, the edge blocks included, survives.
    void poolingKeepsEverySinglePhoton_data() {
        // Each row puts one photon at (x, y) in a 101 x 77 frame; with factor 3, (100, 76) falls
        // in block (33, 25), which covers only columns 99..100 and rows 75..76, a partial edge
        // block.
        QTest::addColumn<int>("factor");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::newRow("factor 2, inside") << 2 << 5 << 7;
        QTest::newRow("factor 3, in a partial edge block") << 3 << 100 << 76;
        QTest::newRow("factor 16, corner") << 16 << 0 << 0;
        QTest::newRow("factor 1 is the frame itself") << 1 << 33 << 44;
    }
    void poolingKeepsEverySinglePhoton() {
        QFETCH(int, factor);
        QFETCH(int, x);
        QFETCH(int, y);
        // The lit count below only comes to 1 if the samples other than the one set here are zero
        // in the new frame.
        Frame frame(101, 77, SampleType::UInt16);
        frame.row<std::uint16_t>(y)[std::size_t(x)] = 1;
        const Frame pooled = maxPooled(frame, factor);
        // The pooled size is the frame size divided by the factor, rounded up: for factor 3, (101
        // + 2) / 3 = 34 columns and (77 + 2) / 3 = 26 rows.
        QCOMPARE(pooled.width(), (101 + factor - 1) / factor);
        QCOMPARE(pooled.height(), (77 + factor - 1) / factor);
        QCOMPARE(pooled.row<std::uint16_t>(y / factor)[std::size_t(x / factor)], std::uint16_t(1));
        // The pooled samples summing to exactly 1 shows the photon appears in one pooled pixel and
        // nothing else lights up.
        std::size_t lit = 0;
        for (std::uint16_t sample : pooled.samples<std::uint16_t>())
            lit += sample;
        QCOMPARE(lit, std::size_t(1));
    }

    void poolingSkipsNaN() {
        // The top-left 2 x 2 block holds three NaNs and a 3; the pooled sample must be 3, so NaN
        // must never win the maximum.
        Frame frame =
            filled<float>(4, 4, SampleType::Float32, std::numeric_limits<float>::quiet_NaN());
        frame.row<float>(1)[1] = 3;
        const Frame pooled = maxPooled(frame, 2);
        QCOMPARE(pooled.row<float>(0)[0], 3.0f);
    }

    void viewFitsZoomsAboutThePointerAndPans() {
        // A 2048 x 1024 frame in a 512 x 512 view: zoom = min(512/2048, 512/1024) = 0.25, the
        // scaled frame is 512 x 256 and sits (512 - 256) / 2 = 128 pixels down; the pooling factor
        // is 1 / 0.25 = 4.
        const ViewTransform fit = fitInView(QSizeF(2048, 1024), QSizeF(512, 512));
        QCOMPARE(fit.zoom, 0.25);
        QCOMPARE(fit.toScreen(QPointF(0, 0)), QPointF(0, 128));
        QCOMPARE(fit.toScreen(QPointF(2048, 1024)), QPointF(512, 384));
        QCOMPARE(fit.poolingFactor(), 4);

        const QPointF anchor(100, 300);
        // Zooming by 3 about the anchor gives 0.75 and keeps the frame point under the anchor in
        // place; a factor of 1e9 is clamped to MaxZoom.
        const ViewTransform zoomed = zoomedAbout(fit, 3, anchor);
        QCOMPARE(zoomed.zoom, 0.75);
        QCOMPARE(zoomed.toFrame(anchor), fit.toFrame(anchor));
        QCOMPARE(zoomed.poolingFactor(), 2); // 1.33 frame pixels a screen pixel, rounded up
        QCOMPARE(zoomedAbout(fit, 1e9, anchor).zoom, MaxZoom);

        // Panning by a screen offset moves the frame point that was under the anchor by exactly
        // that offset on screen.
        const ViewTransform moved = panned(zoomed, QPointF(30, -15));
        QCOMPARE(moved.toScreen(zoomed.toFrame(anchor)), anchor + QPointF(30, -15));
    }

    void rangesAsText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("all");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // Blank text reads as ok with no range, meaning all rows; reversed, negative and dashed
        // forms read as errors, also with no range.
        QTest::newRow("empty: all") << "  " << true << true << 0 << 0;
        QTest::newRow("range") << "10:200" << true << false << 10 << 200;
        QTest::newRow("spaces") << " 3 : 4 " << true << false << 3 << 4;
        QTest::newRow("one row") << "7:7" << true << false << 7 << 7;
        QTest::newRow("reversed") << "9:2" << false << true << 0 << 0;
        QTest::newRow("negative") << "-1:5" << false << true << 0 << 0;
        QTest::newRow("dash") << "1-5" << false << true << 0 << 0;
    }
    void rangesAsText() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(bool, all);
        QFETCH(int, from);
        QFETCH(int, to);
        const RangeTextRead read = parseRangeText(text, QStringLiteral("Rows"));
        QCOMPARE(read.ok(), ok);
        QCOMPARE(!read.range.has_value(), all);
        // An error starts with the label given to parseRangeText followed by a colon.
        if (!ok)
            QVERIFY(read.error.startsWith(QLatin1String("Rows:")));
        if (read.range) {
            QCOMPARE(read.range->from, from);
            QCOMPARE(read.range->to, to);
            // The range written by rangeText reads back to the same range, here with an empty
            // label.
            QCOMPARE(parseRangeText(rangeText(*read.range), {}).range, read.range);
        }
    }

    // A refusal names the controls of the panel that help.
    void findFailuresNameTheControlsThatHelp_data() {
        // Each row gives a refusal kind, the error text the finder would report, and a word the
        // advice must contain.
        QTest::addColumn<FindRefusal>("refusal");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("control");
        QTest::newRow("too few bands")
            << FindRefusal::TooFewBands
            << "the feature could be measured in only 1 of 512 bands of 1 row(s), and 4 are needed"
            << "Bin";
        QTest::newRow("nothing stands out")
            << FindRefusal::NoFeature
            << "no feature stands out of the noise in columns 0..9, rows 0..9"
            << "Columns";
        QTest::newRow("order") << FindRefusal::Order
                               << "the measured positions allow no fit of order 9."
                               << "Order";
        QTest::newRow("rows outside")
            << FindRefusal::Range << "rows 0..900 are not inside the frame's rows 0..99."
            << "Rows";
        QTest::newRow("no line") << FindRefusal::NoLine
                                 << "no line stands out in columns 0..9, rows 0..9: the strongest "
                                    "bright peak of the column sum, at column 0, does not fall to "
                                    "half its height on both sides, so it is no line."
                                 << "Transpose";
        QTest::newRow("a fit that ran away")
            << FindRefusal::RunAway
            << "the fitted shifts span 600.0 px, more than the frame's width of 256 px"
            << "Order";
    }
    void findFailuresNameTheControlsThatHelp() {
        QFETCH(FindRefusal, refusal);
        QFETCH(QString, error);
        QFETCH(QString, control);
        const QString text = findFailureText(refusal, error);
        // The advice must start with the error text with only its first letter raised to capitals,
        // then name the control and contain no "--".
        QVERIFY(text.startsWith(error.left(1).toUpper() + error.mid(1)));
        QVERIFY2(text.contains(control), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("--")));
    }
};

// A Q_OBJECT class defined in a .cpp file needs that file's moc output included at its end, which
// the line after this does.
ROWSHIFT_TEST_MAIN(TestFrameDisplay)
#include "tst_framedisplay.moc"
