#include "TestMain.h"

#include "FitsFixtures.h"
#include "Hdf5Fixtures.h"
#include "RealData.h"
#include "SpectrumSeries.h"
#include "defects/DefectSearch.h"
#include "find/CurvatureFinder.h"
#include "frame/FrameSource.h"
#include "frame/FrameWriter.h"
#include "pipeline/FrameSeries.h"
#include "spectrum/Cosmics.h"
#include "spectrum/Drift.h"
#include "spectrum/EnergyAxis.h"
#include "spectrum/HeldFrameSequence.h"
#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumSum.h"

#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <numeric>

#include <random>

using namespace rowshift;

// Spectra of series as they come from instruments: drifts of tens of
// columns, sparse photon-counting frames, cosmic-ray hits, an energy axis,
// error bars, and no calibration for straight lines.

namespace {

using Hits = std::vector<std::size_t>; // sample indices, row after row

// The counts of a Gaussian line of `total` counts centred at `centre` (pixel
// j centred on j) that fall into pixel j.
double lineCounts(double total, double centre, double sigma, int j) {
    auto below = [&](double x) {
        return 0.5 * std::erfc(-(x - centre) / (sigma * std::sqrt(2.0)));
    };
    return total * (below(j + 0.5) - below(j - 0.5));
}

// A straight line (no curvature) of photons: `photons` of them spread over
// the rows, at `centre` + drift, with a flat background of a tenth of them.
// Counts per pixel are photons: isolated 1s, 2s and 3s.
Frame photonFrame(int width, int height, double centre, int photons, std::mt19937& random) {
    Frame frame(width, height, SampleType::UInt16);
    std::normal_distribution<double> across(centre, 2.0);
    std::uniform_int_distribution<int> row(0, height - 1), anywhere(0, width - 1);
    auto put = [&](int x, int y) {
        if (x >= 0 && x < width)
            frame.row<std::uint16_t>(y)[std::size_t(x)] += 1;
    };
    for (int p = 0; p < photons; ++p)
        put(int(std::lround(across(random))), row(random));
    for (int p = 0; p < photons / 10; ++p)
        put(anywhere(random), row(random));
    return frame;
}

// An integrating CCD frame: a bias, read noise and Poisson counts of a
// straight line at `centre` over the rows `lit` (the rest unlit), as floats.
Frame ccdFrame(int width, int height, double centre, std::mt19937& random,
               std::pair<int, int> lit = {0, 1 << 30}) {
    Frame frame(width, height, SampleType::Float32);
    std::normal_distribution<double> read(0, 3.0);
    for (int y = 0; y < height; ++y) {
        const bool inLight = y >= lit.first && y <= lit.second;
        for (int x = 0; x < width; ++x) {
            const double mean = 20 + (inLight ? lineCounts(3000, centre, 1.0, x) : 0.0);
            frame.row<float>(y)[std::size_t(x)] =
                float(100 + std::poisson_distribution<int>(mean)(random) + read(random));
        }
    }
    return frame;
}

// Cosmic-ray hits of a few thousand counts: single pixels and short tracks
// (along a row, down a column, diagonal), away from the frame's edges.
Hits addHits(Frame& frame, std::mt19937& random, int singles = 6, int tracks = 3) {
    std::uniform_int_distribution<int> x(4, frame.width() - 5), y(4, frame.height() - 5);
    std::uniform_real_distribution<double> energy(1500, 6000);
    Hits hits;
    auto hit = [&](int hx, int hy) {
        const std::size_t at = std::size_t(hy) * std::size_t(frame.width()) + std::size_t(hx);
        if (std::find(hits.begin(), hits.end(), at) != hits.end())
            return;
        hits.push_back(at);
        visitSampleType(frame.type(), [&](auto zero) {
            using T = decltype(zero);
            T& sample = frame.samples<T>()[at];
            sample = T(double(sample) + energy(random));
        });
    };
    for (int s = 0; s < singles; ++s)
        hit(x(random), y(random));
    const int steps[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    for (int t = 0; t < tracks; ++t) {
        const int hx = x(random), hy = y(random);
        for (int i = 0; i < 3; ++i)
            hit(hx + i * steps[t % 3][0], hy + i * steps[t % 3][1]);
    }
    return hits;
}

// The spectrum of `frames` without a calibration, surveyed first when the
// cosmics are to be judged against the other frames.
Spectrum uncalibratedSpectrum(const std::vector<Frame>& frames, SpectrumOptions options,
                              bool survey = false, const Calibration* calibration = nullptr) {
    SpectrumBuilder builder =
        calibration ? SpectrumBuilder(*calibration, options) : SpectrumBuilder(options);
    if (survey)
        for (const Frame& frame : frames)
            if (const QString problem = builder.survey(frame); !problem.isEmpty())
                qFatal("%s", qPrintable(problem));
    for (const Frame& frame : frames)
        if (const QString problem = builder.add(frame); !problem.isEmpty())
            qFatal("%s", qPrintable(problem));
    return builder.finish();
}

Frame readRealFrame(const QString& path) {
    const OpenedFrameSource opened = openFrameSource(path);
    if (!opened.ok())
        qFatal("%s", qPrintable(opened.error));
    FrameRead read = opened.source->read(0);
    if (!read.ok())
        qFatal("%s", qPrintable(read.error));
    return std::move(read.frame);
}

// The frame moved `columns` to the right, the columns it leaves holding 0.
Frame movedRight(const Frame& frame, int columns) {
    Frame moved(frame.width(), frame.height(), frame.type());
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x)
                if (x - columns >= 0 && x - columns < frame.width())
                    moved.row<T>(y)[std::size_t(x)] = frame.row<T>(y)[std::size_t(x - columns)];
    });
    return moved;
}

// The frames as one HDF5 dataset in `layout` ("contiguous", "frame chunks",
// "deep chunks" of four frames, "row chunks" of a few rows, "gzip"), or as
// a TIFF stack ("tiff") or a FITS cube ("fits").
QString writeSeriesHdf5(const QString& file, const std::vector<Frame>& frames,
                        const QString& layoutName) {
    if (layoutName == QLatin1String("tiff")) {
        const QString tiff = file + QStringLiteral(".tif");
        if (!writeTiffFrames(tiff, frames).isEmpty())
            qFatal("could not write %s", qPrintable(tiff));
        return tiff;
    }
    if (layoutName == QLatin1String("fits")) {
        FitsHdu cube;
        cube.bitpix = USHORT_IMG;
        cube.axes = {frames.front().width(), frames.front().height(), long(frames.size())};
        for (const Frame& frame : frames)
            for (std::uint16_t value : frame.samples<std::uint16_t>())
                cube.values.push_back(value);
        const QString fits = file + QStringLiteral(".fits");
        if (!writeFitsFixture(fits, {cube}))
            qFatal("could not write %s", qPrintable(fits));
        return fits;
    }
    const auto height = hsize_t(frames.front().height()), width = hsize_t(frames.front().width());
    std::vector<std::uint16_t> samples;
    for (const Frame& frame : frames)
        for (std::uint16_t value : frame.samples<std::uint16_t>())
            samples.push_back(value);
    Hdf5DatasetLayout layout;
    layout.dims = {hsize_t(frames.size()), height, width};
    layout.data = samples.data();
    if (layoutName == QLatin1String("frame chunks") || layoutName == QLatin1String("gzip"))
        layout.chunk = {1, height, width};
    else if (layoutName == QLatin1String("deep chunks"))
        layout.chunk = {4, height, width};
    else if (layoutName == QLatin1String("row chunks"))
        layout.chunk = {1, 3, width};
    layout.gzip = layoutName == QLatin1String("gzip");
    if (!writeHdf5File(file, {layout}))
        qFatal("could not write %s", qPrintable(file));
    return file + QStringLiteral(":/entry/data");
}

// Frames held in memory as a sum reads them; reading frame `unreadable`
// fails as a reader would, naming it.
class FramesInMemory final : public FrameSequence {
public:
    explicit FramesInMemory(const std::vector<Frame>& frames, int unreadable = -1)
        : m_frames(frames), m_unreadable(unreadable) {}
    QString visitFrames(int first, int last, const FrameVisit& visit) override {
        for (int index = first; index <= last; ++index) {
            if (index == m_unreadable)
                return QStringLiteral("\"memory\" frame %1 cannot be read.").arg(index);
            ++m_reads[std::size_t(index)];
            if (QString problem = visit(m_frames[std::size_t(index)], index); !problem.isEmpty())
                return problem;
        }
        return {};
    }
    // How often frame `index` was read.
    int reads(int index) const { return m_reads[std::size_t(index)]; }

private:
    const std::vector<Frame>& m_frames;
    int m_unreadable;
    std::vector<int> m_reads = std::vector<int>(m_frames.size());
};

} // namespace

class SpectrumSeriesTest : public QObject {
    Q_OBJECT
private slots:
    // Drifts of many columns are found anywhere in the usable range, to a
    // fraction of a column; a narrowed search names the frames beyond it.
    void largeDriftsAreAligned_data() {
        QTest::addColumn<int>("maxDrift");
        QTest::newRow("any drift") << AnyLag;
        QTest::newRow("at most 10 columns") << 10;
    }
    void largeDriftsAreAligned() {
        QFETCH(int, maxDrift);
        const SpectrumSeries series = spectrumSeries(10, 256, 64, 40.0, 7);
        SpectrumOptions options;
        options.shift.kind = ShiftKind::Linear;
        options.align = true;
        options.maxDrift = maxDrift;
        SpectrumBuilder builder(series.calibration, options);
        for (const Frame& frame : series.frames)
            QCOMPARE(builder.add(frame), QString());
        const Spectrum spectrum = builder.finish();
        int far = 0;
        for (std::size_t f = 1; f < series.frames.size(); ++f) {
            const FrameDrift& frame = spectrum.frames[f];
            const bool beyond = maxDrift != AnyLag && std::abs(series.drifts[f]) > maxDrift + 0.5;
            far += std::abs(series.drifts[f]) > 10 ? 1 : 0;
            QCOMPARE(frame.status, beyond ? DriftStatus::Beyond : DriftStatus::Aligned);
            if (!beyond)
                QVERIFY2(std::abs(frame.drift - series.drifts[f]) < 0.1,
                         qPrintable(QStringLiteral("frame %1: %2 for %3")
                                        .arg(f)
                                        .arg(frame.drift)
                                        .arg(series.drifts[f])));
        }
        QVERIFY(far >= 5); // the series does test drifts beyond 10 columns
        QCOMPARE(spectrum.beyondFrames,
                 maxDrift == AnyLag
                     ? 0
                     : int(std::count_if(series.drifts.begin(), series.drifts.end(),
                                         [](double d) { return std::abs(d) > 10.5; })));
    }

    // Sparse photon-counting frames (about 2500 photons) align to the sum of
    // the frames aligned before them, over drifts of up to 40 columns.
    void sparseFramesAlign() {
        std::mt19937 random(5);
        const std::vector<double> truth = {0, 37.0, -12.5, -39.0, 18.25, 4.0};
        std::vector<Frame> frames;
        for (double drift : truth)
            frames.push_back(photonFrame(300, 400, 140 + drift, 2500, random));
        SpectrumOptions options;
        options.shift.kind = ShiftKind::Linear;
        options.align = true;
        const Spectrum spectrum = uncalibratedSpectrum(frames, options);
        for (std::size_t f = 1; f < truth.size(); ++f) {
            QCOMPARE(spectrum.frames[f].status, DriftStatus::Aligned);
            QVERIFY2(std::abs(spectrum.frames[f].drift - truth[f]) < 0.3,
                     qPrintable(QString::number(spectrum.frames[f].drift)));
        }
        // A line of sigma 2 has a FWHM of 4.7 columns.
        QVERIFY2(spectrum.fwhm < 5.5, qPrintable(QString::number(spectrum.fwhm)));
    }

    // Without a calibration the rows are summed as they are.
    void noCalibrationSumsTheColumns() {
        std::mt19937 random(3);
        std::vector<Frame> frames = {photonFrame(50, 30, 20, 300, random),
                                     photonFrame(50, 30, 22, 300, random)};
        SpectrumOptions options;
        options.oversample = 2;
        const Spectrum spectrum = uncalibratedSpectrum(frames, options);
        for (int x = 0; x < 50; ++x) {
            double column = 0;
            for (const Frame& frame : frames)
                for (int y = 0; y < 30; ++y)
                    column += frame.row<std::uint16_t>(y)[std::size_t(x)];
            QCOMPARE(spectrum.counts[std::size_t(2 * x)] + spectrum.counts[std::size_t(2 * x + 1)],
                     column);
            QCOMPARE(spectrum.pixels[std::size_t(2 * x)], 60.0);
        }
        SpectrumBuilder builder(options);
        QCOMPARE(builder.add(frames[0]), QString());
        QVERIFY(builder.add(Frame(50, 31, SampleType::UInt16))
                    .contains(QStringLiteral("the frames before it are 30 rows high")));
    }

    // Hits on integrating and on photon-counting frames are replaced, within
    // a frame and against the other frames; every photon stays.
    void cosmicsAreReplaced_data() {
        QTest::addColumn<bool>("photons");
        QTest::addColumn<int>("frameCount");
        QTest::newRow("CCD, within frames") << false << 2;
        QTest::newRow("CCD, across frames") << false << 4;
        QTest::newRow("photons, within frames") << true << 1;
        QTest::newRow("photons, across frames") << true << 3;
    }
    void cosmicsAreReplaced() {
        QFETCH(bool, photons);
        QFETCH(int, frameCount);
        std::mt19937 random(11);
        std::vector<Frame> clean, hit;
        std::vector<Hits> hits;
        for (int f = 0; f < frameCount; ++f) {
            // Drifts of a few columns, undone by the alignment.
            const double centre = 60 + 3.0 * f;
            // A CCD frame lit in part of its rows, as a slit lights them:
            // the edges of the light are no hits.
            clean.push_back(photons ? photonFrame(120, 200, centre, 2500, random)
                                    : ccdFrame(120, 200, centre, random, {30, 170}));
            hit.push_back(clean.back());
            hits.push_back(addHits(hit.back(), random));
        }
        SpectrumOptions options;
        options.align = true;
        const Spectrum truth = uncalibratedSpectrum(clean, options);
        options.cosmics = true;
        const Spectrum cleaned = uncalibratedSpectrum(hit, options, frameCount >= 3);
        const Spectrum cleanedClean = uncalibratedSpectrum(clean, options, frameCount >= 3);
        for (int f = 0; f < frameCount; ++f) {
            QCOMPARE(cleaned.frames[std::size_t(f)].cosmics, int(hits[std::size_t(f)].size()));
            // Nothing is taken from frames without hits: photons of one to
            // three counts, the line and the edges of the light stay.
            QCOMPARE(cleanedClean.frames[std::size_t(f)].cosmics, 0);
        }
        QCOMPARE(cleaned.cosmics,
                 int(std::accumulate(hits.begin(), hits.end(), std::size_t(0),
                                     [](std::size_t n, const Hits& h) { return n + h.size(); })));
        if (photons)
            QCOMPARE(cleanedClean.counts, truth.counts);
        // The replaced pixels took about what the clean frames held: the
        // totals agree within the noise of a few dozen pixels.
        // (a photon under a hit is a guess: about one count per hit)
        const double noise =
            photons ? 1.5 * cleaned.cosmics : 30 * std::sqrt(double(frameCount) * 60) + 200;
        QVERIFY2(
            std::abs(cleaned.totalCounts - truth.totalCounts) < noise,
            qPrintable(
                QStringLiteral("%1 against %2").arg(cleaned.totalCounts).arg(truth.totalCounts)));
    }

    // Without --cosmics a frame with hits is noticed, one without is not.
    void hitsAreNoticed() {
        std::mt19937 random(17);
        Frame clean = ccdFrame(120, 200, 60, random);
        Frame withHits = clean;
        addHits(withHits, random, 40, 0);
        const Spectrum spectrum = uncalibratedSpectrum({clean, withHits}, SpectrumOptions{});
        QCOMPARE(spectrum.frames[0].suspectedCosmics, 0);
        QVERIFY(spectrum.frames[1].suspectedCosmics > 0);
        Frame sparse = photonFrame(120, 200, 60, 3000, random);
        QCOMPARE(uncalibratedSpectrum({sparse}, SpectrumOptions{}).frames[0].suspectedCosmics, 0);
    }

    // The levels counted in histograms are the very numbers the median of
    // the rows as doubles gives: odd and even counts, a last row without a
    // row below it, 8 and 16 bits, a photon frame of zeros.
    void histogramLevelsEqualTheMedians_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("rowStep");
        QTest::addColumn<bool>("eightBits");
        QTest::addColumn<bool>("sparse");
        QTest::newRow("16 bits, rows in pairs") << 64 << 40 << 8 << false << false;
        QTest::newRow("16 bits, last row alone") << 7 << 33 << 8 << false << false;
        QTest::newRow("16 bits, odd counts") << 5 << 17 << 4 << false << false;
        QTest::newRow("8 bits") << 31 << 24 << 2 << true << false;
        QTest::newRow("photons") << 64 << 40 << 8 << false << true;
    }
    void histogramLevelsEqualTheMedians() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, rowStep);
        QFETCH(bool, eightBits);
        QFETCH(bool, sparse);
        std::mt19937 random(5);
        std::normal_distribution<double> noise(sparse ? 0.0 : 100.0, sparse ? 0.4 : 7.0);
        std::vector<double> values(std::size_t(width) * std::size_t(height));
        for (double& v : values)
            v = std::clamp(std::round(std::abs(noise(random))), 0.0, eightBits ? 255.0 : 65535.0);
        // The rows the levels are taken from and the row below each.
        std::vector<double> pairs;
        int rows = 0;
        for (int y = 0; y < height; y += rowStep)
            for (int r = y; r < std::min(y + 2, height); ++r, ++rows)
                pairs.insert(pairs.end(), values.begin() + std::ptrdiff_t(r) * width,
                             values.begin() + std::ptrdiff_t(r + 1) * width);
        const FrameSamples rowPairs{pairs, width, rows};
        auto levels = [&](auto zero) {
            using T = decltype(zero);
            std::vector<T> samples(values.begin(), values.end());
            return sampledBackgroundAndNoise(std::span<const T>(samples), width, height, rowStep);
        };
        const BackgroundAndNoise counted =
            eightBits ? levels(std::uint8_t{}) : levels(std::uint16_t{});
        QCOMPARE(counted.background, backgroundLevel(rowPairs, 2));
        QCOMPARE(counted.noise, estimatedReadNoise(rowPairs, 2));
    }

    // Frames read a band of rows at a time make the very spectrum of frames
    // added whole, bit for bit: counts, pixels, error bars and the pixels
    // that look like hits, also hits on the rows where bands meet, for bands
    // of two rows and more (an odd number asked for is made even, so that
    // rows summed in pairs come in one band), frames of an odd height, every
    // way HDF5 stores the frames (compressed ones come whole), TIFF stacks
    // and FITS cubes.
    void bandsGiveTheSameSpectrum_data() {
        QTest::addColumn<int>("bandRows");
        QTest::addColumn<bool>("linear");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("masked");
        QTest::newRow("two rows a band") << 2 << false << false << "frame chunks" << 40 << false;
        QTest::newRow("5 rows, contiguous") << 5 << false << false << "contiguous" << 40 << false;
        QTest::newRow("7 rows, linear") << 7 << true << false << "row chunks" << 40 << false;
        QTest::newRow("1 row, linear, odd height")
            << 1 << true << false << "frame chunks" << 41 << false;
        QTest::newRow("8 rows, deep chunks") << 8 << false << false << "deep chunks" << 40 << false;
        QTest::newRow("3 rows, dark") << 3 << true << true << "frame chunks" << 40 << false;
        QTest::newRow("gzip: whole frames") << 5 << false << false << "gzip" << 40 << false;
        QTest::newRow("TIFF stack, linear") << 5 << true << false << "tiff" << 41 << false;
        QTest::newRow("FITS cube") << 3 << false << false << "fits" << 40 << false;
        QTest::newRow("3 rows, linear, masked pixels")
            << 3 << true << false << "frame chunks" << 40 << true;
        QTest::newRow("4 rows, masked pixels, dark")
            << 4 << false << true << "row chunks" << 40 << true;
    }
    void bandsGiveTheSameSpectrum() {
        QFETCH(int, bandRows);
        QFETCH(bool, linear);
        QFETCH(bool, dark);
        QFETCH(QString, layout);
        QFETCH(int, height);
        QFETCH(bool, masked);
        SpectrumSeries made = spectrumSeries(6, 64, height);
        std::mt19937 random(3);
        for (Frame& frame : made.frames)
            addHits(frame, random, 4, 2);
        // Hits on rows the look takes (1, 9, 17, ...), at the ends of bands.
        for (int y : {9, 17, 25, 33})
            made.frames[3].row<std::uint16_t>(y)[std::size_t(20 + y)] += 4000;
        Frame darkFrame(64, height, SampleType::UInt16);
        for (std::uint16_t& v : darkFrame.samples<std::uint16_t>())
            v = std::uint16_t(2 + random() % 3);
        SpectrumOptions options;
        options.shift.kind = linear ? ShiftKind::Linear : ShiftKind::Whole;
        options.oversample = linear ? 2 : 1;
        options.readNoise = 2.0;
        const Frame* darkOrNone = dark ? &darkFrame : nullptr;
        if (masked) {
            // Masked pixels in rows that end and begin bands, a masked row
            // of a pair, and saturated pixels in one frame.
            auto mask = std::make_shared<DetectorMask>();
            mask->pixels = PixelMask(64, height);
            for (int y : {0, 2, 3, 8, 9, 17, 39})
                mask->pixels.mark(10 + y, y, MaskReason::Given);
            mask->values.topFrom = 65280;
            made.frames[2].row<std::uint16_t>(5)[30] = 65535;
            made.frames[4].row<std::uint16_t>(12)[31] = 65535;
            options.mask = mask;
        }

        SpectrumBuilder whole(made.calibration, options, darkOrNone);
        for (const Frame& frame : made.frames)
            QCOMPARE(whole.add(frame), QString());
        const Spectrum expected = whole.finish();

        QTemporaryDir dir;
        const QString input =
            writeSeriesHdf5(dir.filePath(QStringLiteral("series.h5")), made.frames, layout);
        const OpenedFrameSource opened = openFrameSource(input);
        QVERIFY2(opened.ok(), qPrintable(opened.error));
        QCOMPARE(opened.source->shapeOfRowBands().has_value(), layout != QLatin1String("gzip"));
        const FrameSeriesOpen series = countFrames({input});
        SpectrumBuilder banded(made.calibration, options, darkOrNone);
        QCOMPARE(
            visitFrames(series.series, 0, 0,
                        [&](const Frame& frame, int, const QString&) { return banded.add(frame); }),
            QString());
        QVERIFY(banded.takesRowBands());
        int bands = 0;
        QCOMPARE(visitFrameBands(series.series, 1, 5, std::size_t(bandRows) * 64 * 2,
                                 SpectrumBuilder::RowBandMargin,
                                 [&](const RowBand& band, int, const QString&) {
                                     ++bands;
                                     return banded.addRowBand(band);
                                 }),
                 QString());
        const int even = bandRows + bandRows % 2;
        QCOMPARE(bands, layout == QLatin1String("gzip") ? 5 : 5 * ((height + even - 1) / even));
        const Spectrum got = banded.finish();
        QCOMPARE(got.counts, expected.counts);
        QCOMPARE(got.pixels, expected.pixels);
        QCOMPARE(got.error, expected.error);
        QCOMPARE(got.frames.size(), expected.frames.size());
        QCOMPARE(got.masked, expected.masked);
        QCOMPARE(got.masked.total(), masked ? std::size_t(6 * 7 + 2) : std::size_t(0));
        int suspected = 0;
        for (std::size_t f = 0; f < got.frames.size(); ++f) {
            QCOMPARE(got.frames[f].suspectedCosmics, expected.frames[f].suspectedCosmics);
            suspected += got.frames[f].suspectedCosmics;
        }
        QCOMPARE(suspected > 0, !dark); // frames with a dark frame are not looked at
    }

    // A frame of another size is refused at its first band, by name, and
    // the bands read ahead are let go.
    void bandOfAnotherSizeIsRefused() {
        SpectrumSeries narrow = spectrumSeries(3, 64, 40), wide = spectrumSeries(3, 72, 40);
        QTemporaryDir dir;
        const QString first =
            writeSeriesHdf5(dir.filePath(QStringLiteral("a.h5")), narrow.frames, "frame chunks");
        const QString second =
            writeSeriesHdf5(dir.filePath(QStringLiteral("b.h5")), wide.frames, "frame chunks");
        const FrameSeriesOpen series = countFrames({first, second});
        SpectrumBuilder builder(narrow.calibration, SpectrumOptions{});
        QCOMPARE(builder.add(narrow.frames[0]), QString());
        QString named;
        const QString problem =
            visitFrameBands(series.series, 1, 5, 64 * 2, SpectrumBuilder::RowBandMargin,
                            [&](const RowBand& band, int, const QString& name) {
                                named = name;
                                return builder.addRowBand(band);
                            });
        QVERIFY2(problem.contains(QStringLiteral("72 x 40")), qPrintable(problem));
        QVERIFY2(named.contains(QStringLiteral("b.h5")) &&
                     named.contains(QStringLiteral("frame 0")),
                 qPrintable(named));
        QCOMPARE(builder.framesAdded(), 3);
    }

    // The one series sum: in runs put together, or in one go, it makes the
    // very spectrum of one builder adding every frame, with cosmics judged
    // against the other frames and alignment to a later frame.
    void seriesSumsMatchOneBuilder() {
        const SpectrumSeries made = spectrumSeries(7);
        SpectrumOptions options;
        options.align = true;
        options.reference = 2;
        options.cosmics = true;
        SpectrumBuilder one(made.calibration, options);
        FramesInMemory frames(made.frames);
        QCOMPARE(one.setReference(made.frames[2]), QString());
        for (const Frame& frame : made.frames)
            QCOMPARE(one.survey(frame), QString());
        for (const Frame& frame : made.frames)
            QCOMPARE(one.add(frame), QString());
        const Spectrum expected = one.finish();
        const SumSetup setup{made.calibration, options, nullptr, {}, {}};
        std::vector<std::pair<int, int>> told;
        const SpectrumSum whole = sumSpectrum(frames, 7, setup, [&](int index, int pass) {
            told.emplace_back(pass, index);
            return true;
        });
        QVERIFY(whole.ok());
        QCOMPARE(whole.spectrum.counts, expected.counts);
        QCOMPARE(whole.spectrum.error, expected.error);
        QCOMPARE(told.size(), std::size_t(14)); // surveyed, then added
        QCOMPARE(told[7], std::pair(1, 0));

        // Without cosmics a series may be summed in runs.
        options.cosmics = false;
        SumSetup runs{made.calibration, options, nullptr, {}, {}};
        const SpectrumSum reference = sumSpectrum(frames, 7, runs);
        PartialSum early = sumFrames(frames, 0, 3, runs);
        PartialSum late = sumFrames(frames, 4, 6, runs);
        QVERIFY(early.ok());
        QVERIFY2(!late.ok() && late.failure.kind == SumFailure::Kind::Frame &&
                     late.failure.frame == 4 && late.failure.reason.contains("reference frame 2"),
                 qPrintable(late.failure.reason)); // aligned runs need the reference or the drifts
        std::vector<FrameDrift> drifts(reference.spectrum.frames.begin() + 4,
                                       reference.spectrum.frames.end());
        runs.drifts = drifts;
        late = sumFrames(frames, 4, 6, runs);
        QVERIFY(late.ok());
        QCOMPARE(appendPartial(early.partial, late.partial), QString());
        QCOMPARE(finishSpectrum(early.partial).counts, reference.spectrum.counts);
    }

    // A frame read already (the survey's first) is summed from memory the
    // first time the sum asks for it, and read again only when the sum
    // asks twice (cosmics judged against the other frames): the spectrum
    // is the one of the frames read.
    void aHeldFrameIsNotReadAgain_data() {
        QTest::addColumn<bool>("cosmics");
        QTest::addColumn<bool>("align");
        QTest::addColumn<int>("reads"); // of the held frame
        QTest::newRow("plain") << false << false << 0;
        QTest::newRow("aligned") << false << true << 0;
        QTest::newRow("cosmics, two passes") << true << false << 1;
    }
    void aHeldFrameIsNotReadAgain() {
        QFETCH(bool, cosmics);
        QFETCH(bool, align);
        QFETCH(int, reads);
        const SpectrumSeries made = spectrumSeries(5);
        SpectrumOptions options;
        options.cosmics = cosmics;
        options.align = align;
        const SumSetup setup{made.calibration, options, nullptr, {}, {}};
        FramesInMemory plain(made.frames);
        const SpectrumSum expected = sumSpectrum(plain, 5, setup);
        FramesInMemory frames(made.frames);
        HeldFrameSequence held(frames, 0, made.frames[0]);
        const SpectrumSum sum = sumSpectrum(held, 5, setup);
        QVERIFY(sum.ok() && expected.ok());
        QCOMPARE(sum.spectrum.counts, expected.spectrum.counts);
        QCOMPARE(sum.spectrum.error, expected.spectrum.error);
        QCOMPARE(frames.reads(0), reads);
        QCOMPARE(frames.reads(1), plain.reads(1));

        // Read together with the frames after it, it comes first.
        HeldFrameSequence again(frames, 0, made.frames[0]);
        std::vector<Frame> read;
        QCOMPARE(again.readFrames(0, 2, read), QString());
        QCOMPARE(read.size(), std::size_t(3));
        QCOMPARE(frames.reads(0), reads);
        QVERIFY(std::equal(read[2].bytes().begin(), read[2].bytes().end(),
                           made.frames[2].bytes().begin()));
    }

    // Why a sum stops, as a value each front end words: the frame refused
    // by its index, a dark frame that does not fit, a reader's message, the
    // options, a stop asked for.
    void sumFailuresAreValues_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a frame of another size")
            << "narrow" << int(SumFailure::Kind::Frame) << 3 << "the frames before it";
        QTest::newRow("a dark frame of another width")
            << "dark" << int(SumFailure::Kind::DarkFrame) << 0 << "the dark frame is 100 x 64";
        QTest::newRow("a frame that cannot be read")
            << "unreadable" << int(SumFailure::Kind::Reading) << -1 << "\"memory\" frame 2";
        QTest::newRow("options that make no spectrum")
            << "oversample" << int(SumFailure::Kind::Setup) << -1 << "oversampling";
        QTest::newRow("stopped") << "stop" << int(SumFailure::Kind::Cancelled) << 2 << "";
    }
    void sumFailuresAreValues() {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(int, frame);
        QFETCH(QString, reason);
        SpectrumSeries made = spectrumSeries(5);
        if (fault == "narrow")
            made.frames[3] = Frame(100, 64, SampleType::UInt16);
        const Frame dark(100, 64, SampleType::UInt16);
        SumSetup setup{made.calibration, {}, fault == "dark" ? &dark : nullptr, {}, {}};
        if (fault == "oversample")
            setup.options.oversample = 0;
        FramesInMemory frames(made.frames, fault == "unreadable" ? 2 : -1);
        const SpectrumSum sum = sumSpectrum(
            frames, 5, setup, [&](int index, int) { return fault != "stop" || index < 2; });
        QCOMPARE(int(sum.failure.kind), kind);
        QCOMPARE(sum.failure.frame, frame);
        QVERIFY2(sum.failure.reason.contains(reason), qPrintable(sum.failure.reason));
    }

    // The centre of a peak at any phase of the bins, and the energy axis
    // that it zeroes.
    void energyAxisOnAKnownPeak_data() {
        QTest::addColumn<double>("centre");
        for (double centre : {40.0, 40.25, 40.5, 41.8})
            QTest::addRow("%g", centre) << centre;
    }
    void energyAxisOnAKnownPeak() {
        QFETCH(double, centre);
        std::vector<double> columns, counts;
        for (int j = 0; j < 100; ++j) {
            columns.push_back(j);
            counts.push_back(7 + lineCounts(5000, centre, 1.7, j) +
                             lineCounts(2000, centre + 30, 1.7, j));
        }
        QVERIFY2(std::abs(mainPeakCentre(columns, counts) - centre) < 0.02,
                 qPrintable(QString::number(mainPeakCentre(columns, counts))));
        QCOMPARE(energyAxis(std::vector<double>{10, 12.5}, 12, -0.05),
                 (std::vector<double>{0.1, -0.025}));

        // Through the spectrum: zero auto puts energy 0 at the line.
        std::mt19937 random(2);
        SpectrumOptions options;
        options.oversample = 4;
        options.shift.kind = ShiftKind::Linear;
        options.dispersion = 0.03;
        const Spectrum spectrum =
            uncalibratedSpectrum({ccdFrame(100, 50, centre, random)}, options);
        QVERIFY2(std::abs(spectrum.zeroColumn - centre) < 0.05,
                 qPrintable(QString::number(spectrum.zeroColumn)));
        QCOMPARE(spectrum.energy.size(), spectrum.column.size());
        for (std::size_t b = 0; b < spectrum.energy.size(); ++b)
            QCOMPARE(spectrum.energy[b], (spectrum.column[b] - spectrum.zeroColumn) * 0.03);
        options.zero = 10;
        QCOMPARE(uncalibratedSpectrum({ccdFrame(100, 50, centre, random)}, options).energy[0],
                 (-0.375 - 10) * 0.03);
        options.dispersion.reset();
        QVERIFY(uncalibratedSpectrum({ccdFrame(100, 50, centre, random)}, options).energy.empty());
    }

    // The error column against the spread of the counts over many noise
    // realisations of the same series.
    void errorBarsMatchTheSpread_data() {
        QTest::addColumn<bool>("integer");
        QTest::addColumn<bool>("linear");
        QTest::addColumn<int>("oversample");
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("readNoise");
        QTest::addColumn<bool>("dark");
        QTest::newRow("counts, whole") << true << false << 1 << 1.0 << 0.0 << false;
        QTest::newRow("counts, whole, K 3") << true << false << 3 << 1.0 << 0.0 << false;
        QTest::newRow("counts, linear, K 2") << true << true << 2 << 1.0 << 0.0 << false;
        QTest::newRow("CCD, linear, dark") << false << true << 1 << 2.5 << 4.0 << true;
        QTest::newRow("CCD, whole, K 2") << false << false << 2 << 2.5 << 4.0 << false;
    }
    void errorBarsMatchTheSpread() {
        QFETCH(bool, integer);
        QFETCH(bool, linear);
        QFETCH(int, oversample);
        QFETCH(double, gain);
        QFETCH(double, readNoise);
        QFETCH(bool, dark);
        const int width = 24, height = 16, realisations = 400;
        const SpectrumSeries shape = spectrumSeries(1, width, height);
        std::mt19937 random(23);
        std::normal_distribution<double> read(0, readNoise);
        // Means of a few to a few hundred counts, a line among them.
        auto mean = [&](int x, int y) { return 3 + 0.2 * y + lineCounts(2000, 11.3, 1.5, x); };
        auto realisation = [&](double bias) {
            Frame frame(width, height, integer ? SampleType::UInt16 : SampleType::Float32);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const double photons =
                        std::poisson_distribution<int>(mean(x, y) / gain)(random);
                    const double counts = bias + gain * photons + read(random);
                    if (integer)
                        frame.row<std::uint16_t>(y)[std::size_t(x)] = std::uint16_t(counts);
                    else
                        frame.row<float>(y)[std::size_t(x)] = float(counts);
                }
            return frame;
        };
        SpectrumOptions options;
        options.shift.kind = linear ? ShiftKind::Linear : ShiftKind::Whole;
        options.oversample = oversample;
        options.gain = gain;
        options.readNoise = readNoise;
        const std::size_t bins = std::size_t(width * oversample);
        std::vector<double> sums(bins), squares(bins), reported(bins);
        for (int r = 0; r < realisations; ++r) {
            const double bias = dark ? 100 : 0;
            std::optional<Frame> darkFrame;
            if (dark) {
                darkFrame.emplace(width, height, SampleType::Float32);
                for (float& v : darkFrame->samples<float>())
                    v = float(bias + read(random));
            }
            SpectrumBuilder builder(shape.calibration, options, darkFrame ? &*darkFrame : nullptr);
            for (int f = 0; f < 2; ++f)
                QCOMPARE(builder.add(realisation(bias)), QString());
            const Spectrum spectrum = builder.finish();
            for (std::size_t b = 0; b < bins; ++b) {
                sums[b] += spectrum.counts[b];
                squares[b] += spectrum.counts[b] * spectrum.counts[b];
                reported[b] += spectrum.error[b] / realisations;
            }
        }
        // Bins the shifts vacated hold nothing and have no error.
        double ratios = 0;
        int measured = 0;
        for (std::size_t b = 0; b < bins; ++b) {
            const double m = sums[b] / realisations;
            const double spread = std::sqrt(std::max(0.0, squares[b] / realisations - m * m));
            if (reported[b] < 1)
                continue;
            const double ratio = reported[b] / spread;
            // 400 realisations measure a spread to about 3.5 %.
            QVERIFY2(std::abs(ratio - 1) < 0.15,
                     qPrintable(QStringLiteral("bin %1: error %2, spread %3")
                                    .arg(b)
                                    .arg(reported[b])
                                    .arg(spread)));
            ratios += ratio;
            ++measured;
        }
        QVERIFY(measured > int(bins) / 2);
        QVERIFY2(std::abs(ratios / measured - 1) < 0.03,
                 qPrintable(QString::number(ratios / measured)));
    }

    // Real series: the photon-counting repeats, also moved by many columns,
    // and the arcs taken a year apart, all aligned.
    void realSeriesAlign() {
        REQUIRE_REAL_DATA(first, "rixs_events_co_0609_d1.tif");
        REQUIRE_REAL_DATA(second, "rixs_events_co_0610_d1.tif");
        REQUIRE_REAL_DATA(third, "rixs_events_co_0611_d1.tif");
        std::vector<Frame> repeats = {readRealFrame(first), readRealFrame(second),
                                      readRealFrame(third)};
        repeats.push_back(movedRight(repeats[0], 17));
        repeats.push_back(movedRight(repeats[1], -12));
        SpectrumOptions options;
        options.shift.kind = ShiftKind::Linear;
        options.align = true;
        options.cosmics = true;
        // The line tilts by 17 columns: straightened by the curvature found
        // in bands of 32 rows of the first repeat.
        FindOptions find;
        find.bin = 32;
        const FindResult found = findCurvature(repeats[0], find);
        QVERIFY2(found.ok(), qPrintable(found.error));
        const Spectrum spectrum = uncalibratedSpectrum(repeats, options, true, &found.calibration);
        for (std::size_t f = 1; f < repeats.size(); ++f)
            QCOMPARE(spectrum.frames[f].status, DriftStatus::Aligned);
        QVERIFY(std::abs(spectrum.frames[3].drift - 17) < 0.5);
        QVERIFY(std::abs(spectrum.frames[4].drift - spectrum.frames[1].drift + 12) < 0.5);
        QCOMPARE(spectrum.cosmics, 0); // every photon kept
        options.align = false;
        options.cosmics = false;
        const Spectrum unaligned =
            uncalibratedSpectrum(repeats, options, false, &found.calibration);
        qInfo("photon repeats: drifts %.2f %.2f %.2f %.2f, FWHM %.2f aligned, %.2f unaligned",
              spectrum.frames[1].drift, spectrum.frames[2].drift, spectrum.frames[3].drift,
              spectrum.frames[4].drift, spectrum.fwhm, unaligned.fwhm);
        // Aligned, the five repeats pile onto one line; unaligned, the two
        // moved ones stand beside it. Aligning never makes the line wider.
        const double peak = *std::max_element(spectrum.counts.begin(), spectrum.counts.end());
        const double unalignedPeak =
            *std::max_element(unaligned.counts.begin(), unaligned.counts.end());
        QVERIFY(peak > 1.2 * unalignedPeak);
        QVERIFY2(spectrum.fwhm <= unaligned.fwhm,
                 qPrintable(QStringLiteral("%1 > %2").arg(spectrum.fwhm).arg(unaligned.fwhm)));

        std::vector<Frame> arcs;
        for (const char* name : {"arc_sprat_xe_20180810_13.tif", "arc_sprat_xe_20180810_28.tif",
                                 "arc_sprat_xe_20190516_55.tif", "arc_sprat_xe_20190516_57.tif"}) {
            REQUIRE_REAL_DATA(arc, name);
            arcs.push_back(readRealFrame(arc));
        }
        arcs.push_back(movedRight(arcs[3], 14));
        options.align = true;
        const Spectrum arcSum = uncalibratedSpectrum(arcs, options);
        for (std::size_t f = 1; f < arcs.size(); ++f) {
            QCOMPARE(arcSum.frames[f].status, DriftStatus::Aligned);
            QVERIFY(std::abs(arcSum.frames[f].drift) < 2 || f == 4);
        }
        QVERIFY(std::abs(arcSum.frames[4].drift - arcSum.frames[3].drift - 14) < 0.3);
        options.align = false;
        const Spectrum unalignedArcs = uncalibratedSpectrum(arcs, options);
        qInfo("SPRAT arcs: drifts %.2f %.2f %.2f %.2f, FWHM %.2f aligned, %.2f unaligned",
              arcSum.frames[1].drift, arcSum.frames[2].drift, arcSum.frames[3].drift,
              arcSum.frames[4].drift, arcSum.fwhm, unalignedArcs.fwhm);
        QVERIFY2(arcSum.fwhm <= unalignedArcs.fwhm,
                 qPrintable(QStringLiteral("%1 > %2").arg(arcSum.fwhm).arg(unalignedArcs.fwhm)));
    }
};

ROWSHIFT_TEST_MAIN(SpectrumSeriesTest)
#include "tst_spectrum_series.moc"
