#include "TestMain.h"

#include "RealData.h"
#include "frame/FrameSource.h"
#include "spectrum/Cosmics.h"
#include "spectrum/Spectrum.h"

#include <cmath>
#include <random>

using namespace rowshift;

// Cosmic-ray hits are sharper than any line allows: a line's core, its
// unevenness along the slit, a row brighter as a whole and the edge of the
// light are never taken for hits, in one frame or against the others; a
// track that the other frames do not show is, whatever its direction.

namespace {

constexpr int Width = 120;
constexpr int Height = 200;
constexpr double Bias = 100;

struct ArcLine {
    double centre;
    double total; // counts a row
};

// An integrating CCD frame as doubles: a bias, read noise, Poisson counts
// of straight lines of sigma 1.1 over the lit rows, and, per row, a lamp's
// texture that scales every line of the row by `texture` (a fraction, RMS).
std::vector<double> arcFrame(const std::vector<ArcLine>& lines, std::mt19937& random,
                             double texture = 0, int firstLit = 30, int lastLit = 170) {
    std::vector<double> samples(std::size_t(Width) * Height, 0.0);
    std::normal_distribution<double> read(0, 3.0), unevenness(1.0, texture);
    for (int y = 0; y < Height; ++y) {
        const bool lit = y >= firstLit && y <= lastLit;
        const double scale = texture > 0 ? std::max(0.0, unevenness(random)) : 1.0;
        for (int x = 0; x < Width; ++x) {
            double mean = 20;
            for (const ArcLine& line : lines)
                if (lit)
                    mean += scale * line.total *
                            (0.5 * std::erfc(-(x + 0.5 - line.centre) / (1.1 * std::sqrt(2.0))) -
                             0.5 * std::erfc(-(x - 0.5 - line.centre) / (1.1 * std::sqrt(2.0))));
            samples[std::size_t(y) * Width + std::size_t(x)] =
                Bias + std::poisson_distribution<int>(mean)(random) + read(random);
        }
    }
    return samples;
}

const std::vector<ArcLine> arc = {{30, 20000}, {60, 3000}, {75.4, 8000}, {96.6, 600}};

double& at(std::vector<double>& samples, int x, int y) {
    return samples[std::size_t(y) * Width + std::size_t(x)];
}

// A track of `length` pixels from (x, y) in steps (dx, dy), `counts` each.
void addTrack(std::vector<double>& samples, int x, int y, int dx, int dy, int length,
              double counts) {
    for (int i = 0; i < length; ++i)
        at(samples, x + i * dx, y + i * dy) += counts;
}

int replacedInFrame(std::vector<double> samples) {
    FrameSamples frame{samples, Width, Height};
    return replaceCosmicsInFrame(frame, {1, estimatedReadNoise(frame, 4)});
}

// Whether the real frame's typical row holds a line at column x: its median
// over the rows far above the frame's level.
std::vector<char> lineCores(const std::vector<double>& samples, int width, int height) {
    FrameSamples frame{const_cast<std::vector<double>&>(samples), width, height};
    const double level = backgroundLevel(frame, 4), noise = estimatedReadNoise(frame, 4);
    std::vector<char> cores(std::size_t(width), 0);
    for (int x = 0; x < width; ++x) {
        std::vector<double> column;
        for (int y = 0; y < height; ++y)
            column.push_back(samples[std::size_t(y) * std::size_t(width) + std::size_t(x)]);
        std::nth_element(column.begin(), column.begin() + height / 2, column.end());
        cores[std::size_t(x)] = column[std::size_t(height / 2)] - level > 20 * noise;
    }
    return cores;
}

struct RealFrame {
    std::vector<double> samples;
    int width = 0;
    int height = 0;
};

RealFrame readReal(const QString& path) {
    const OpenedFrameSource opened = openFrameSource(path);
    if (!opened.ok())
        qFatal("%s", qPrintable(opened.error));
    const FrameRead read = opened.source->read(0);
    if (!read.ok())
        qFatal("%s", qPrintable(read.error));
    RealFrame frame{{}, read.frame.width(), read.frame.height()};
    visitSampleType(read.frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (T v : read.frame.samples<T>())
            frame.samples.push_back(double(v));
    });
    return frame;
}

// The pixels a cleaning changed that lie in a line's core.
int replacedInCores(const RealFrame& before, const std::vector<double>& after) {
    const std::vector<char> cores = lineCores(before.samples, before.width, before.height);
    int count = 0;
    for (std::size_t i = 0; i < after.size(); ++i)
        count += after[i] != before.samples[i] && cores[i % std::size_t(before.width)] ? 1 : 0;
    return count;
}

} // namespace

class CosmicsTest : public QObject {
    Q_OBJECT
private slots:
    // One bright arc: its lines' cores, a lamp's unevenness along the slit
    // well beyond the noise of counting, a row brighter as a whole (across
    // the lines too) and the edges of the light lose nothing; hits on the
    // background and on a line are still found.
    void brightArcLosesNothingInItsLines() {
        std::mt19937 random(5);
        std::vector<double> frame = arcFrame(arc, random, 0.04);
        for (int x = 0; x < Width; ++x)
            at(frame, x, 100) = Bias + (at(frame, x, 100) - Bias) * 1.4;
        QCOMPARE(replacedInFrame(frame), 0);
        std::vector<double> hit = frame;
        addTrack(hit, 10, 50, 0, 0, 1, 3000);  // a single pixel on the background
        addTrack(hit, 50, 80, 1, 1, 3, 2500);  // diagonal
        addTrack(hit, 60, 120, 0, 1, 2, 9000); // down the core of a line
        QCOMPARE(replacedInFrame(hit), 6);
    }

    // Against the other frames of a series: what the others do not show is a
    // hit, a track down a column too, while a frame's own line (brighter,
    // or new in it) and the edge of its light a row higher are not.
    void seriesJudgeEachFrameAgainstTheOthers_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("hits");
        QTest::newRow("a track down a column, 4 pixels, on the background") << "column 4" << 4;
        QTest::newRow("a track down a line's core, 4 pixels") << "core 4" << 4;
        QTest::newRow("a track down a column, 10 pixels") << "column 10" << 10;
        QTest::newRow("a track along a row, 8 pixels") << "row 8" << 8;
        QTest::newRow("a diagonal track, 6 pixels") << "diagonal 6" << 6;
        QTest::newRow("a line brighter in one frame") << "brighter" << 0;
        QTest::newRow("a line new in one frame") << "new line" << 0;
        QTest::newRow("the light's edge a row higher") << "edge" << 0;
    }
    void seriesJudgeEachFrameAgainstTheOthers() {
        QFETCH(QString, change);
        QFETCH(int, hits);
        std::mt19937 random(7);
        std::vector<std::vector<double>> frames;
        for (int f = 0; f < 6; ++f) {
            std::vector<ArcLine> lines = arc;
            int firstLit = 30;
            if (f == 3 && change == QLatin1String("brighter"))
                lines[2].total *= 1.6;
            if (f == 3 && change == QLatin1String("new line"))
                lines.push_back({45, 6000});
            if (f == 3 && change == QLatin1String("edge"))
                firstLit = 29;
            frames.push_back(arcFrame(lines, random, 0.01, firstLit));
        }
        std::vector<double>& frame = frames[3];
        if (change == QLatin1String("column 4"))
            addTrack(frame, 12, 90, 0, 1, 4, 3000);
        else if (change == QLatin1String("core 4"))
            addTrack(frame, 75, 90, 0, 1, 4, 4000);
        else if (change == QLatin1String("column 10"))
            addTrack(frame, 12, 90, 0, 1, 10, 3000);
        else if (change == QLatin1String("row 8"))
            addTrack(frame, 82, 60, 1, 0, 8, 2000);
        else if (change == QLatin1String("diagonal 6"))
            addTrack(frame, 40, 130, 1, 1, 6, 2000);
        std::vector<double> othersMean(frame.size(), 0.0);
        for (int f = 0; f < 6; ++f)
            if (f != 3)
                for (std::size_t i = 0; i < frame.size(); ++i)
                    othersMean[i] += frames[std::size_t(f)][i] / 5;
        FrameSamples samples{frame, Width, Height};
        QCOMPARE(replaceCosmicsAgainstOthers(samples, othersMean, 5,
                                             {1, estimatedReadNoise(samples, 4)}),
                 hits);
    }

    // The clean arcs of real spectrographs lose nothing in their lines,
    // cleaned alone and as a series, and are not said to hold hits.
    void cleanRealArcsKeepTheirLines() {
        std::vector<RealFrame> sprat;
        for (const char* name : {"arc_sprat_xe_20180810_13.tif", "arc_sprat_xe_20180810_28.tif",
                                 "arc_sprat_xe_20190516_55.tif", "arc_sprat_xe_20190516_57.tif",
                                 "arc_int_ids_cuar_cune.tif"}) {
            REQUIRE_REAL_DATA(path, name);
            const RealFrame frame = readReal(path);
            std::vector<double> cleaned = frame.samples;
            FrameSamples samples{cleaned, frame.width, frame.height};
            const NoiseModel noise{1, estimatedReadNoise(samples, 4)};
            const int replaced = replaceCosmicsInFrame(samples, noise);
            QVERIFY2(replacedInCores(frame, cleaned) == 0, name);
            qInfo("%s: %d pixels replaced, none in a line's core", name, replaced);
            if (frame.width != 1024)
                continue;
            sprat.push_back(frame);
            QCOMPARE(countCosmicsInFrame(std::span<const double>(frame.samples), frame.width,
                                         frame.height, backgroundLevel(samples, 4), noise,
                                         HitLookRowStep),
                     0);
        }
        for (std::size_t f = 0; f < sprat.size(); ++f) {
            std::vector<double> othersMean(sprat[f].samples.size(), 0.0);
            for (std::size_t g = 0; g < sprat.size(); ++g)
                if (g != f)
                    for (std::size_t i = 0; i < othersMean.size(); ++i)
                        othersMean[i] += sprat[g].samples[i] / double(sprat.size() - 1);
            std::vector<double> cleaned = sprat[f].samples;
            FrameSamples samples{cleaned, sprat[f].width, sprat[f].height};
            replaceCosmicsAgainstOthers(samples, othersMean, int(sprat.size()) - 1,
                                        {1, estimatedReadNoise(samples, 4)});
            QCOMPARE(replacedInCores(sprat[f], cleaned), 0);
        }
    }
};

ROWSHIFT_TEST_MAIN(CosmicsTest)
#include "tst_cosmics.moc"
