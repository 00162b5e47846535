/*
 * Exercises CanvasScale's mapping from logical coordinates to a 512 by 512 pixel grid, and Canvas
 * built on it: off-canvas points, the persistent switch that picks the image layer or the overlay,
 * clearing, background pictures, lines, circles and printed text. Data-driven slots take ScaleCase
 * rows through QFETCH and feed the same four numbers both to a bare CanvasScale and to
 * Canvas::setScale. Every drawing slot builds its own Canvas, so no state carries over from one
 * slot to the next.
 */
#include "TestMain.h"

#include "canvas/Canvas.h"

using namespace rowshift;

namespace {

// Holds the four numbers given in this order both to CanvasScale and to Canvas::setScale, so one
// data row drives the pure mapping and a whole canvas alike; the Q_DECLARE_METATYPE below lets it
// travel as a QTest column.
struct ScaleCase {
    double x1, y1, x2, y2;
};
// StartUpScale spans 512 logical units over 512 pixels with y growing upward, so logical y = 10
// lands on row 512 − 10 = 502; ImageScale spans 511 units, which gives each whole number 0..511 a
// pixel of its own.
constexpr ScaleCase StartUpScale{0, 512, 512, 0};
constexpr ScaleCase ImageScale{0, 511, 511, 0};

CanvasScale scaleOf(const ScaleCase& s) {
    return CanvasScale{s.x1, s.y1, s.x2, s.y2};
}

// Forces the alpha byte on, so the comparison with qRgb values, which are always opaque, does not
// depend on what alpha the layer's format stores.
QRgb layerPixel(const QImage& layer, int column, int row) {
    return layer.pixel(column, row) | 0xff000000u;
}

} // namespace

Q_DECLARE_METATYPE(ScaleCase)

class CanvasTest : public QObject {
    Q_OBJECT
private slots:
    // On the start-up scale the far corner 512 still maps to column 511 rather than falling off
    // the canvas, and fractions round down: x = 10.9 gives column 10, and y = 500.2 gives 512 −
    // 500.2 = 11.8, so row 11. On the image scale the middle y = 256 gives row 511 − 256 = 255.
    void mapsLogicalPointsToPixels_data() {
        QTest::addColumn<ScaleCase>("scale");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::newRow("start-up (256,10)") << StartUpScale << 256.0 << 10.0 << 256 << 502;
        QTest::newRow("start-up top edge") << StartUpScale << 0.0 << 512.0 << 0 << 0;
        QTest::newRow("start-up far corner") << StartUpScale << 512.0 << 0.0 << 511 << 511;
        QTest::newRow("start-up fraction") << StartUpScale << 10.9 << 500.2 << 10 << 11;
        QTest::newRow("image origin") << ImageScale << 0.0 << 0.0 << 0 << 511;
        QTest::newRow("image top right") << ImageScale << 511.0 << 511.0 << 511 << 0;
        QTest::newRow("image middle") << ImageScale << 256.0 << 256.0 << 256 << 255;
        QTest::newRow("image row 1") << ImageScale << 510.0 << 1.0 << 510 << 510;
    }
    void mapsLogicalPointsToPixels() {
        QFETCH(ScaleCase, scale);
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(int, column);
        QFETCH(int, row);
        const CanvasScale s = scaleOf(scale);
        // Comparing against a filled optional means an off-canvas answer, an empty optional, fails
        // here instead of passing silently.
        QCOMPARE(s.column(x), std::optional<int>(column));
        QCOMPARE(s.row(y), std::optional<int>(row));
    }

    // The edges are exact: the start-up scale accepts 0 to 512 but not −0.01 or 512.5, the image
    // scale rejects 511.5 and −0.5, and NaN must count as off the canvas rather than land on some
    // pixel.
    void pointsOutsideAreOffCanvas_data() {
        QTest::addColumn<ScaleCase>("scale");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::newRow("left of start-up") << StartUpScale << -0.01 << 10.0;
        QTest::newRow("above start-up") << StartUpScale << 10.0 << 512.5;
        QTest::newRow("right of image") << ImageScale << 511.5 << 10.0;
        QTest::newRow("below image") << ImageScale << 10.0 << -0.5;
        QTest::newRow("far away") << ImageScale << 1e30 << -1e30;
        QTest::newRow("not a number") << ImageScale << qQNaN() << 3.0;
    }
    void pointsOutsideAreOffCanvas() {
        QFETCH(ScaleCase, scale);
        QFETCH(double, x);
        QFETCH(double, y);
        const CanvasScale s = scaleOf(scale);
        // Only one of the two coordinates needs to be off the canvas for the point to be off it.
        QVERIFY(!s.column(x) || !s.row(y));
        Canvas canvas;
        canvas.setScale(scale.x1, scale.y1, scale.x2, scale.y2);
        // The float casts keep these values off the canvas: ±1e30 still fits in a float and NaN
        // stays NaN.
        QCOMPARE(canvas.pixel(float(x), float(y)), colours::NoColour);
        // Nothing is checked after this write; it must simply be dropped without touching memory
        // outside the layers.
        canvas.setPixel(float(x), float(y), colours::Black); // clipped, no crash
    }

    // Each whole logical row and column of the image scale has a pixel of
    // its own, so that row operations never touch a pixel row twice.
    void imageScaleRowsAndColumnsAreDistinct() {
        // Worked ends: i = 0 gives column 0 and row 511, i = 511 gives column 511 and row 0.
        const CanvasScale s = scaleOf(ImageScale);
        for (int i = 0; i < 512; ++i) {
            QCOMPARE(s.column(i), std::optional<int>(i));
            QCOMPARE(s.row(i), std::optional<int>(511 - i));
        }
    }

    // A mouse position on a pixel names a logical point that falls on that
    // same pixel again.
    void mouseRuleRoundTrips_data() {
        QTest::addColumn<ScaleCase>("scale");
        QTest::newRow("start-up scale") << StartUpScale;
        QTest::newRow("image scale") << ImageScale;
    }
    // logicalX and logicalY give the logical point of a pixel; the row loop also feeds p to both,
    // so this checks columns and rows separately, each over all 512 pixels.
    void mouseRuleRoundTrips() {
        QFETCH(ScaleCase, scale);
        const CanvasScale s = scaleOf(scale);
        for (int p = 0; p < 512; ++p) {
            // Narrowed to float, as a mouse position is handed to the canvas, so the round trip
            // must still hold after the loss of precision.
            const float x = float(s.logicalX(p));
            const float y = float(s.logicalY(p));
            QCOMPARE(s.column(x), std::optional<int>(p));
            QCOMPARE(s.row(y), std::optional<int>(p));
        }
    }

    // With the switch on, drawing goes into the image layer; with it off, drawing goes into an
    // overlay shown on top, and clear removes only what the switch currently points at.
    void clearFollowsTheSwitch() {
        Canvas canvas;
        canvas.setScale(0, 511, 511, 0);
        // A new Canvas starts with the switch on, so this dot lands in the image layer.
        canvas.setPixel(10, 10, colours::Black); // switch on: image layer
        canvas.setPersistent(false);
        canvas.setPixel(20, 20, colours::Red); // overlay
        QCOMPARE(canvas.pixel(10, 10), colours::Black);
        QCOMPARE(canvas.pixel(20, 20), colours::Red);

        canvas.clear(); // off: only the overlay goes
        QCOMPARE(canvas.pixel(10, 10), colours::Black);
        // The overlay pixel shows the white background again, while the image layer's black dot at
        // (10, 10) survives.
        QCOMPARE(canvas.pixel(20, 20), colours::White);
        QVERIFY(canvas.overlayIsEmpty());

        canvas.setPersistent(true);
        canvas.clear(); // on: the image layer is rebuilt, persistent drawings lost
        QCOMPARE(canvas.pixel(10, 10), colours::White);
    }

    // The 4 by 4 picture sits at the top left: logical (1, 510) maps to column 1, row 511 − 510 =
    // 1, inside the picture, while (4, 511) maps to column 4, row 0, just past its right edge and
    // so white.
    void clearKeepsTheBackgroundPicture() {
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(QColor(10, 20, 30));
        Canvas canvas;
        canvas.setScale(0, 511, 511, 0);
        canvas.setBackgroundPicture(picture);
        canvas.setPixel(1, 510, colours::Red);
        canvas.clear();
        QCOMPARE(canvas.pixel(1, 510), colours::rgb(10, 20, 30));
        QCOMPARE(canvas.pixel(4, 511), colours::White);
    }

    // With the switch off, pixel reads the composite on display; with it on, only the image layer,
    // which never received the blue dot.
    void pixelReadSeesLayerOrDisplay() {
        Canvas canvas;
        canvas.setPersistent(false);
        canvas.setPixel(5, 5, colours::Blue);
        QCOMPARE(canvas.pixel(5, 5), colours::Blue); // off: what is on display
        canvas.setPersistent(true);
        QCOMPARE(canvas.pixel(5, 5), colours::White); // on: the image layer only
    }

    // Canvas colour values keep red in the low byte, the reverse of QRgb, so rgb(1, 2, 3) reads
    // back as 0x030201 while the layer holds qRgb(1, 2, 3).
    void colourValuesHaveRedInTheLowByte() {
        Canvas canvas;
        canvas.setPixel(0, 0, colours::rgb(1, 2, 3));
        QCOMPARE(canvas.pixel(0, 0), 0x030201);
        QCOMPARE(layerPixel(canvas.imageLayer(), 0, 0), qRgb(1, 2, 3));
    }

    void linesIncludeBothEndsAndClip() {
        Canvas canvas;
        canvas.setScale(0, 511, 511, 0);
        // Both ends are drawn, 11 pixels from y = 20 to 30, and the current point moves to the
        // second end.
        canvas.line(10, 20, 10, 30, colours::Red);
        for (int y = 20; y <= 30; ++y)
            QCOMPARE(canvas.pixel(10, y), colours::Red);
        QCOMPARE(canvas.pixel(10, 19), colours::White);
        QCOMPARE(canvas.pixel(10, 31), colours::White);
        QCOMPARE(canvas.currentPoint(), QPointF(10, 30));

        // A line that starts far outside is clipped, not walked pixel by pixel.
        canvas.line(-1e9f, 100, 1e9f, 100, colours::Blue);
        // The clipped line still reaches both the first and the last column of row 100.
        QCOMPARE(canvas.pixel(0, 100), colours::Blue);
        QCOMPARE(canvas.pixel(511, 100), colours::Blue);
        // A line with no pixel on the canvas draws nothing but still moves the current point to
        // its end.
        canvas.line(600, 600, 700, 700, colours::Green); // wholly outside
        QCOMPARE(canvas.currentPoint(), QPointF(700, 700));
        // Only survival is checked here; a NaN end must neither hang the walk nor write anywhere.
        canvas.line(qQNaN(), 0, 5, 5, colours::Green); // nonsense ends: nothing drawn
    }

    void lineWithoutColourUsesDrawingColour() {
        Canvas canvas;
        canvas.setDrawingColour(colours::Green);
        canvas.line(3, 3, 6, 3);
        QCOMPARE(canvas.pixel(6, 3), colours::Green);
    }

    // With radius 2 around (100, 100), the interior pixels (100, 100) and (101, 100) are filled
    // black, the ring at (102, 100) and (101, 101) takes the drawing colour, and (103, 100) just
    // outside stays white.
    void circleIsOutlinedAndFilledBlack() {
        Canvas canvas;
        canvas.setDrawingColour(colours::Red);
        canvas.circle(100, 100, 2);
        QCOMPARE(canvas.currentPoint(), QPointF(100, 100));
        QCOMPARE(canvas.pixel(100, 100), colours::Black);
        QCOMPARE(canvas.pixel(101, 100), colours::Black);
        QCOMPARE(canvas.pixel(102, 100), colours::Red);
        QCOMPARE(canvas.pixel(101, 101), colours::Red);
        QCOMPARE(canvas.pixel(103, 100), colours::White);
        canvas.circle(-1, -1, 2); // partly outside: clipped
        // The logical point (0, 0), about 1.41 from the centre (−1, −1), ends up in the drawing
        // colour although the centre itself is off the canvas.
        QCOMPARE(canvas.pixel(0, 0), colours::Red);
    }

    void printPutsTextBelowAndRightOfTheCurrentPoint() {
        Canvas canvas;
        canvas.setScale(0, 512, 512, 0);
        canvas.setDrawingColour(colours::Green);
        // A circle of radius 0 is used here only to set the current point to (100, 400).
        canvas.circle(100, 400, 0);
        canvas.print(QStringLiteral("8"));
        int inkAbove = 0, inkBelow = 0;
        // Scans a 12 by 13 box on each side of the current point's row; on this scale a lower y is
        // further down the picture, so the ink must lie at y below 400.
        for (int dx = 0; dx < 12; ++dx) {
            for (int dy = 1; dy < 14; ++dy) {
                inkBelow += canvas.pixel(100 + dx, 400 - dy) == colours::Green;
                inkAbove += canvas.pixel(100 + dx, 400 + dy) == colours::Green;
            }
        }
        QVERIFY(inkBelow > 10);
        QCOMPARE(inkAbove, 0);
        QVERIFY(canvas.currentPoint().y() < 400); // next text line is lower down
        QCOMPARE(canvas.currentPoint().x(), 100.0);
    }

    // Setting a picture throws away what the overlay held, and a 600 by 700 picture is cut to 512
    // by 512, with its black reaching the last row and column.
    void backgroundPictureIsCutAndPlacedTopLeft() {
        QImage big(600, 700, QImage::Format_RGB32);
        big.fill(Qt::black);
        Canvas canvas;
        canvas.setPersistent(false);
        canvas.setPixel(1, 1, colours::Red);
        canvas.setBackgroundPicture(big);
        QVERIFY(canvas.overlayIsEmpty());
        QCOMPARE(canvas.image().size(), QSize(512, 512));
        QCOMPARE(layerPixel(canvas.imageLayer(), 511, 511), qRgb(0, 0, 0));
    }

    // A picture that fits is kept without a copy of its own: later changes
    // to the caller's image, and drawing on the canvas, must not reach each
    // other through the shared pixels.
    void fittingPictureIsKeptApartFromItsSource() {
        // Logical (5, 5) maps to column 5, row 511 − 5 = 506, so picture.pixel(5, 506) is exactly
        // where the red dot would show if the canvas had drawn into the caller's pixels.
        QImage picture(512, 512, QImage::Format_RGB32);
        picture.fill(qRgb(10, 20, 30));
        Canvas canvas;
        canvas.setScale(0, 511, 511, 0);
        canvas.setBackgroundPicture(picture);
        canvas.setPixel(5, 5, colours::Red); // switch on: into the image layer

        picture.fill(qRgb(200, 200, 200));
        QCOMPARE(layerPixel(canvas.imageLayer(), 0, 0), qRgb(10, 20, 30));
        canvas.clear(); // rebuilt from the picture as it was given
        QCOMPARE(canvas.pixel(5, 5), colours::rgb(10, 20, 30));
        QCOMPARE(picture.pixel(5, 506), qRgb(200, 200, 200));
    }
};

ROWSHIFT_TEST_MAIN(CanvasTest)
#include "tst_canvas.moc"
