// Photon events: centroiding single photons from frames, event lists read
// and written, and the curvature and spectrum fitted to the photons.

#include "BeamlineCurve.h"
#include "Hdf5Fixtures.h"
#include "RealData.h"
#include "SyntheticPhotonFrames.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "events/Centroiding.h"
#include "events/EventCurvature.h"
#include "events/EventListFiles.h"
#include "events/EventSpectrum.h"

#include <QTemporaryDir>
#include <QTest>

#include <hdf5.h>

#include <cmath>

using namespace rowshift;

namespace {

// For each true photon, the nearest event within half a pixel; the
// RMS distance of those found, the share found and the events matching none.
struct Matching {
    // Set to 1 when there are no true photons, so an empty truth passes any lower bound on the
    // share found.
    double found = 0;      // share of the photons
    // Every event not claimed counts here, since each found photon claims exactly one event; it is
    // 0 when there are no events at all.
    double falseShare = 0; // events matching no photon, as a share of the events
    // Summed squared distances over twice the number found, then the root: a distance's square
    // splits between x and y. For example, one photon found 0.1 px off gives sqrt(0.01 / 2) ≈
    // 0.071 px.
    double rms = 0;        // of the found ones' errors in x and in y, px
};

// Greedy matching in the order of `truth`: each photon takes the nearest event not yet claimed and
// strictly closer than half a pixel. An earlier photon can therefore take an event a later one lay
// nearer to. The cost is one distance check per photon and event.
Matching matchEvents(const std::vector<TruePhoton>& truth,
                     const std::vector<CentroidEvent>& events) {
    // One flag per event, so no event is counted for two photons.
    std::vector<char> claimed(events.size(), 0);
    int found = 0;
    double squares = 0;
    for (const TruePhoton& photon : truth) {
        int best = -1;
        // Starting at the half-pixel radius means only events strictly closer than 0.5 px can
        // become the best.
        double bestDistance = 0.5;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const double distance = std::hypot(events[i].x - photon.x, events[i].y - photon.y);
            // A claimed event is passed over even when it is nearer.
            if (!claimed[i] && distance < bestDistance) {
                best = int(i);
                bestDistance = distance;
            }
        }
        // `best` stays -1 when no unclaimed event lies within the radius, and that photon counts
        // as not found.
        if (best >= 0) {
            claimed[std::size_t(best)] = 1;
            ++found;
            squares += bestDistance * bestDistance;
        }
    }
    Matching matching;
    // For example, 380 of 400 photons found gives 0.95.
    matching.found = truth.empty() ? 1 : double(found) / double(truth.size());
    // For example, 390 events of which 380 were found gives 10 / 390 ≈ 0.026.
    matching.falseShare =
        events.empty() ? 0 : double(events.size() - std::size_t(found)) / double(events.size());
    matching.rms = found > 0 ? std::sqrt(squares / (2 * found)) : 0; // per coordinate
    return matching;
}

// The line's x at row y is a parabola about row 128. At y = 0 it is 100 - 2.56 + 9.8304 =
// 107.2704, at y = 128 exactly 100, and at y = 255 it is 100 + 2.54 + 9.6774 = 112.2174.
double curve(double y) {
    return 100 + 0.02 * (y - 128) + 0.0006 * (y - 128) * (y - 128);
}

// The calibration that straightens `centre` exactly (order 2 Legendre over
// 0..height-1), as find would give it.
Calibration calibrationFor(int width, int height) {
    Calibration calibration;
    calibration.width = width;
    calibration.height = height;
    calibration.deviation.basis = PolynomialBasis::Monomial;
    calibration.deviation.arithmetic = PolynomialArithmetic::Double;
    // The parabola of `curve` expanded in powers of y. The constant is 100 - 2.56 + 9.8304 =
    // 107.2704, the slope 0.02 - 0.1536 = -0.1336 and the square 0.0006, so the deviation equals
    // curve(y) at every row.
    calibration.deviation.coefficients = {100 - 0.02 * 128 + 0.0006 * 128 * 128,
                                          0.02 - 2 * 0.0006 * 128, 0.0006};
    // Computed last, from the coefficients just set, over the given height.
    calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, height);
    return calibration;
}

// Photons on the curve, `lineSigma` wide, over a flat background.
EventList curvedLineEvents(int count, double lineSigma, int background, std::uint32_t seed,
                           int width = 256, int height = 256) {
    // A fixed seed makes each list repeatable: the same seed gives the same photons.
    std::mt19937 random(seed);
    // Both ranges run from -0.5 to size - 0.5, the extent of the pixels whose centres are
    // 0..size-1.
    std::uniform_real_distribution<double> anyY(-0.5, height - 0.5), anyX(-0.5, width - 0.5);
    std::normal_distribution<double> across(0, lineSigma);
    EventList events;
    // The line photons come first and fill the first `count` entries, with the background after
    // them. curvatureFromPhotons relies on this order when it moves only the first photons.
    for (int i = 0; i < count; ++i) {
        const double y = anyY(random);
        // x scatters normally about the curve with spread `lineSigma`, while y is uniform, so
        // every row is reached.
        events.x.push_back(curve(y) + across(random));
        events.y.push_back(y);
    }
    // Background photons are uniform over the whole frame in both x and y.
    for (int i = 0; i < background; ++i) {
        events.x.push_back(anyX(random));
        events.y.push_back(anyY(random));
    }
    return events;
}

} // namespace

// Qt Test runs each private slot as one test. A slot with a `_data` twin runs once for each row
// added there and reads that row with QFETCH.
class TestEvents : public QObject {
    Q_OBJECT

private slots:
    void isolatedPhotonsAreFoundToAFractionOfAPixel_data();
    void isolatedPhotonsAreFoundToAFractionOfAPixel();
    void clustersThatAreNotOnePhotonAreRejectedAndCounted();
    void darkFrameRemovesHotPixels();
    void mergedPairsInSparseFramesAreRejected();
    void everySampleTypeFindsTheSamePhotons_data();
    void everySampleTypeFindsTheSamePhotons();
    void centroidRefusesWhatItCannotUse();

    void csvEventLists_data();
    void csvEventLists();
    void hdf5EventLists();
    void centroidOutputReadsBackWithoutFramesAsWeights();

    void eventSpectrumStraightensEachPhotonBelowThePixel();
    void eventSpectrumAlignsLists();
    void eventSpectrumFrameAndEnergyAxis();

    void curvatureFromPhotons_data();
    void curvatureFromPhotons();
    void curvatureRefusesPhotonsWithoutALine();

    void realAdressListsMatchTheBeamline();
};

// Two centre-of-mass rows differ in cloud width and read noise, and the third uses the
// eta-corrected estimator.
void TestEvents::isolatedPhotonsAreFoundToAFractionOfAPixel_data() {
    QTest::addColumn<double>("cloudSigma");
    QTest::addColumn<double>("readNoise");
    QTest::addColumn<int>("estimator");
    // The estimator travels in the table as an int and is cast back in the test.
    QTest::newRow("sigma 0.3, noise 2") << 0.3 << 2.0 << int(CentroidEstimator::CentreOfMass);
    QTest::newRow("sigma 0.5, noise 4") << 0.5 << 4.0 << int(CentroidEstimator::CentreOfMass);
    QTest::newRow("sigma 0.3, noise 3, eta") << 0.3 << 3.0 << int(CentroidEstimator::EtaCorrected);
}

void TestEvents::isolatedPhotonsAreFoundToAFractionOfAPixel() {
    QFETCH(double, cloudSigma);
    QFETCH(double, readNoise);
    QFETCH(int, estimator);
    PhotonFrameRecipe recipe;
    recipe.cloudSigma = cloudSigma;
    recipe.readNoise = readNoise;
    const std::vector<TruePhoton> truth = scatteredPhotons(recipe, 400, 4, 7);
    CentroidOptions options;
    options.estimator = CentroidEstimator(estimator);
    // The last argument is the frame number, which is checked below on the first event.
    const FrameCentroids found = centroidFrame(photonFrame(recipe, truth), options, nullptr, 3);
    QVERIFY2(found.ok(), qPrintable(found.error));
    // Bias and noise are estimated from the frame itself: the bias must be within one count of the
    // recipe's, and the noise within 20 % of the read noise set.
    QVERIFY(std::abs(found.counts.bias - recipe.bias) < 1);
    QVERIFY(std::abs(found.counts.noise - readNoise) < 0.2 * readNoise);
    const Matching matching = matchEvents(truth, found.events);
    // At least 95 % of the photons must be found, fewer than 1 % of events may be spurious, and
    // the RMS may be at most 0.1 px per coordinate.
    QVERIFY2(matching.found >= 0.95, qPrintable(QString::number(matching.found)));
    QVERIFY2(matching.falseShare < 0.01, qPrintable(QString::number(matching.falseShare)));
    QVERIFY2(matching.rms <= 0.1, qPrintable(QString::number(matching.rms)));
    QCOMPARE(found.events.front().frame, 3);
    // The first event's intensity must be within 25 % of one photon's charge.
    QVERIFY(std::abs(found.events.front().intensity - recipe.photonCharge) <
            0.25 * recipe.photonCharge);
}

void TestEvents::clustersThatAreNotOnePhotonAreRejectedAndCounted() {
    PhotonFrameRecipe recipe;
    recipe.width = recipe.height = 128;
    std::vector<TruePhoton> photons = scatteredPhotons(recipe, 40, 6, 3, 4);
    // Keep the corner at (10..30, 100..120) free for the pair and the track.
    std::erase_if(photons, [](const TruePhoton& p) { return p.x < 36 && p.y > 90; });
    // Counted before the pair is added: only these photons, lying alone, should come out as
    // events.
    const std::size_t isolated = photons.size();
    photons.push_back({12.2, 110.0, 200}); // two touching photons: one cluster, twice as bright
    // This photon lies 1.2 px right of the previous one and 0.3 px lower, close enough that the
    // two merge into one cluster.
    photons.push_back({13.4, 110.3, 200});
    // An image of the frame's size, zero except along the track, handed to photonFrame together
    // with the photons.
    std::vector<double> track(std::size_t(recipe.width * recipe.height), 0.0);
    // Rows 20..34 with columns 20 + i / 2, that is 20..27: each row steps at most one column, so
    // the 15 pixels at 800 form one connected diagonal.
    for (int i = 0; i < 15; ++i) // a cosmic ray's track
        track[std::size_t((20 + i) * recipe.width + 20 + i / 2)] = 800;
    const FrameCentroids found = centroidFrame(photonFrame(recipe, photons, &track), {});
    QVERIFY2(found.ok(), qPrintable(found.error));
    // The track is rejected once as too large and the pair once as too bright.
    QCOMPARE(found.counts.tooLarge, 1);
    QCOMPARE(found.counts.tooBright, 1);
    QCOMPARE(found.counts.events, int(found.events.size()));
    // Every cluster is either an event or one of the two rejected.
    QCOMPARE(found.counts.clusters, found.counts.events + 2);
    QCOMPARE(found.events.size(), isolated);
    // Nothing found may come from the region kept free for the pair.
    for (const CentroidEvent& event : found.events)
        QVERIFY(!(event.x < 36 && event.y > 90));
}

// Frames of eight photons on a narrow line, two of them each time two
// photons landing within half a pixel of each other: one frame holds too
// few clusters to know its photons' brightness, the series does.
void TestEvents::mergedPairsInSparseFramesAreRejected() {
    PhotonFrameRecipe recipe;
    recipe.width = 64;
    recipe.height = 128;
    std::vector<CentroidEvent> events;
    std::vector<CentroidCounts> counts;
    int pairs = 0;
    std::vector<TruePhoton> singles;
    // Twenty frames, each with its own seed for the noise and for the line.
    for (int f = 0; f < 20; ++f) {
        recipe.seed = std::uint32_t(100 + f);
        // The lambda puts the line at column 30 on every row.
        std::vector<TruePhoton> photons = linePhotons(
            recipe, 8, [](double) { return 30.0; }, 0.3, 6, std::uint32_t(f));
        // Photons 0 and 1 each get a twin 0.4 px to the right. That gives eight clusters, two of
        // them carrying two photons' charge.
        for (int p = 0; p < 2; ++p) {
            TruePhoton second = photons[std::size_t(p)];
            second.x += 0.4;
            photons.push_back(second);
            ++pairs;
        }
        // Only photons 2..7 are true singles. The twinned pair is left out of the truth, so the
        // matching expects their merged clusters to be gone.
        singles.insert(singles.end(), photons.begin() + 2, photons.begin() + 8);
        const Frame frame = photonFrame(recipe, photons);
        const FrameCentroids alone = centroidFrame(frame, {}, nullptr, f);
        QCOMPARE(alone.counts.tooBright, 0); // 8 clusters: too few to judge
        // findPhotons keeps the bright pairs for now; they are judged below, once every frame's
        // events are gathered.
        const FrameCentroids found = findPhotons(frame, {}, nullptr, f);
        QVERIFY2(found.ok(), qPrintable(found.error));
        events.insert(events.end(), found.events.begin(), found.events.end());
        counts.push_back(found.counts);
    }
    // Brightness is judged over all twenty frames' events together, and the rejections are counted
    // back into each frame's own counts, which the loop below sums.
    rejectBrightClusters(events, DefaultMaxBrightness, counts);
    int rejected = 0, kept = 0;
    for (const CentroidCounts& c : counts) {
        rejected += c.tooBright;
        kept += c.events;
    }
    // Two pairs in each of 20 frames makes 40, and each must be rejected exactly once.
    QCOMPARE(rejected, pairs);
    QCOMPARE(kept, int(events.size()));
    // Every single is found and nothing else is left, so the comparisons are exact.
    const Matching matching = matchEvents(singles, events);
    QCOMPARE(matching.found, 1.0);
    QCOMPARE(matching.falseShare, 0.0);
}

void TestEvents::darkFrameRemovesHotPixels() {
    PhotonFrameRecipe recipe;
    recipe.width = recipe.height = 96;
    const std::vector<TruePhoton> photons = scatteredPhotons(recipe, 20, 6, 5, 4);
    std::vector<double> hot(std::size_t(recipe.width * recipe.height), 0.0);
    // At width 96 these indices are row 5 column 20, row 41 column 64, and row 81 column 1.
    for (const int i : {500, 4000, 7777})
        hot[std::size_t(i)] = 190; // as bright as a photon
    const Frame frame = photonFrame(recipe, photons, &hot);
    // The dark has its own seed and so its own noise, but it holds the same hot pixels and no
    // photons.
    PhotonFrameRecipe darkRecipe = recipe;
    darkRecipe.seed = 99;
    const Frame dark = photonFrame(darkRecipe, {}, &hot);
    const FrameCentroids without = centroidFrame(frame, {});
    const FrameCentroids with = centroidFrame(frame, {}, &dark);
    QVERIFY(with.ok());
    // Without the dark, each of the three hot pixels becomes an event.
    QCOMPARE(without.events.size(), photons.size() + 3);
    QCOMPARE(with.events.size(), photons.size());
    QVERIFY(std::abs(with.counts.bias) < 1); // the dark took the bias with it
    QVERIFY(matchEvents(photons, with.events).found == 1);
}

void TestEvents::everySampleTypeFindsTheSamePhotons_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("threshold"); // 0: from the noise
    // One row per sample type with the threshold left to the noise, then two integer types with a
    // fixed threshold of 30.
    for (const SampleType type : {SampleType::UInt8, SampleType::UInt16, SampleType::Int32,
                                  SampleType::UInt32, SampleType::Float32})
        QTest::newRow(sampleTypeName(type)) << int(type) << 0.0;
    QTest::newRow("uint8, whole threshold") << int(SampleType::UInt8) << 30.0;
    QTest::newRow("uint16, whole threshold") << int(SampleType::UInt16) << 30.0;
}

// Frames of whole counts are searched in their own integers, anything with a
// dark as float: both must find the very same photons, edges included (the
// width is no multiple of any block a row is tested in).
void TestEvents::everySampleTypeFindsTheSamePhotons() {
    QFETCH(int, type);
    QFETCH(double, threshold);
    PhotonFrameRecipe recipe;
    // With a width of 101 the last block of each row is a partial one, so row edges get tested.
    recipe.width = 101;
    recipe.height = 67;
    // A bias of 20 plus a charge of 120 stays mostly below 255, the value every sample is clipped
    // to below.
    recipe.bias = 20;
    recipe.photonCharge = 120;
    // The frame is read back as uint16 below, so photonFrame's frame is taken to hold uint16
    // samples.
    const Frame counts = photonFrame(recipe, scatteredPhotons(recipe, 60, 0, 9, 0));
    Frame frame(recipe.width, recipe.height, SampleType(type));
    // visitSampleType calls the lambda with a zero of the frame's sample type, so `T` is that type
    // and one body fills every type.
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        const auto from = counts.samples<std::uint16_t>();
        std::transform(from.begin(), from.end(), frame.samples<T>().begin(),
                       [](std::uint16_t v) { return T(std::min<std::uint16_t>(v, 255)); });
    });
    // A dark of the same size: it changes no value but sends the search through float, as the
    // comment above the test describes.
    const Frame noDark(recipe.width, recipe.height, SampleType::UInt8);
    CentroidOptions options;
    // A threshold of 0 in the table leaves the option at its default, which the search derives
    // from the noise.
    if (threshold > 0)
        options.threshold = threshold;
    const FrameCentroids own = centroidFrame(frame, options);
    const FrameCentroids viaFloat = centroidFrame(frame, options, &noDark);
    QVERIFY2(own.ok() && viaFloat.ok(), qPrintable(own.error + viaFloat.error));
    QVERIFY(own.counts.events > 40);
    // These comparisons are exact: both paths must give the very same bias, clusters and
    // centroids.
    QCOMPARE(own.counts.bias, viaFloat.counts.bias);
    QCOMPARE(own.counts.clusters, viaFloat.counts.clusters);
    QCOMPARE(own.events.size(), viaFloat.events.size());
    for (std::size_t i = 0; i < own.events.size(); ++i) {
        QCOMPARE(own.events[i].x, viaFloat.events[i].x);
        QCOMPARE(own.events[i].y, viaFloat.events[i].y);
    }
}

void TestEvents::centroidRefusesWhatItCannotUse() {
    const Frame frame(16, 8, SampleType::UInt16);
    // The dark is 8 x 16 against the frame's 16 x 8, the same number of pixels but transposed, and
    // it must still be refused.
    const Frame dark(8, 16, SampleType::UInt16);
    QVERIFY(centroidFrame(frame, {}, &dark).error.contains(QLatin1String("dark frame")));
    // A default Frame has no pixels.
    QVERIFY(!centroidFrame(Frame(), {}).ok());
    CentroidOptions options;
    // A maxCluster of 0 is refused, and then a negative threshold. The options are reset in
    // between so that only one setting is wrong at a time.
    options.maxCluster = 0;
    QVERIFY(!centroidFrame(frame, options).ok());
    options = {};
    options.threshold = -1;
    QVERIFY(!centroidFrame(frame, options).ok());
    // A blank frame: no noise, nothing above it.
    const FrameCentroids blank = centroidFrame(frame, {});
    // A frame with nothing in it is no error: the result is ok and has no clusters.
    QVERIFY(blank.ok());
    QCOMPARE(blank.counts.clusters, 0);
}

// `error` holds a piece the message must contain; an empty one means the parse must succeed.
void TestEvents::csvEventLists_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("secondWeight"); // NaN: no weights
    QTest::addColumn<QString>("error");
    // NaN marks rows whose list has no weight column.
    const double none = std::nan("");
    QTest::newRow("x, y") << QByteArray("x,y\n1.5,2\n3,4.25\n") << 2 << none << QString();
    // Column names are matched whatever their case and order. A comment line, a CRLF ending and a
    // blank line are all accepted, and the second event's weight is 0.5.
    QTest::newRow("weight, other columns, any order, comments")
        << QByteArray("# photons\nframe, Y, weight, X\r\n0,2,1,1.5\n\n1,4,0.5,3\n") << 2 << 0.5
        << QString();
    QTest::newRow("header only") << QByteArray("x,y\n") << 0 << none << QString();
    QTest::newRow("no y") << QByteArray("x,z\n1,2\n") << 0 << none << QStringLiteral("line 1");
    QTest::newRow("x twice") << QByteArray("x,y,x\n1,2,3\n") << 0 << none
                             << QStringLiteral("twice");
    QTest::newRow("not a number") << QByteArray("x,y\n1,2\n1,a\n") << 0 << none
                                  << QStringLiteral("line 3");
    QTest::newRow("missing field")
        << QByteArray("x,y\n1\n") << 0 << none << QStringLiteral("line 2");
    QTest::newRow("nan") << QByteArray("x,y\nnan,2\n") << 0 << none << QStringLiteral("line 2");
    // An x of -1 lies below -0.5, the frame's lower edge, and the message names that bound.
    QTest::newRow("below the frame")
        << QByteArray("x,y\n-1,2\n") << 0 << none << QStringLiteral("-0.5");
    // Empty input has no header line.
    QTest::newRow("empty") << QByteArray() << 0 << none << QStringLiteral("no header");
}

void TestEvents::csvEventLists() {
    QFETCH(QByteArray, text);
    QFETCH(int, count);
    QFETCH(double, secondWeight);
    QFETCH(QString, error);
    // The name is passed only for messages, checked below.
    const EventListRead read = parseEventCsv(text, QStringLiteral("list.csv"));
    if (!error.isEmpty()) {
        // The message must carry both the reason and the file's name.
        QVERIFY2(read.error.contains(error) && read.error.contains(QLatin1String("list.csv")),
                 qPrintable(read.error));
        return;
    }
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(int(read.events.size()), count);
    if (count > 0) {
        // Both successful rows give x[1] = 3 and y[0] = 2, whichever order the columns came in.
        QCOMPARE(read.events.x[1], 3.0);
        QCOMPARE(read.events.y[0], 2.0);
        // No weight column leaves `weight` empty.
        QCOMPARE(read.events.weight.empty(), std::isnan(secondWeight));
        if (!std::isnan(secondWeight))
            QCOMPARE(read.events.weightAt(1), secondWeight);
    }
}

void TestEvents::hdf5EventLists() {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("events.h5"));
    // Three events of x and y, row-major in a 3 x 2 dataset.
    const std::vector<double> pairs{1, 2, 3, 4, 5, 6};
    // Two events of x, y and weight in a 2 x 3 dataset, with weights 0.5 and 2.
    const std::vector<double> triples{1, 2, 0.5, 3, 4, 2};
    // A one-dimensional dataset of two floats, with no event-by-column shape.
    const std::vector<float> single{1, 2};
    // A 1 x 2 dataset whose y of 2e7 must be refused, naming event 0.
    const std::vector<double> outside{1, 2e7};
    QVERIFY(writeHdf5File(
        file,
        {{QStringLiteral("/pairs"), {3, 2}, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, pairs.data()},
         {QStringLiteral("/a/triples"), {2, 3}, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, triples.data()},
         {QStringLiteral("/flat"), {2}, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, single.data()},
         {QStringLiteral("/outside"), {1, 2}, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, outside.data()}}));
    // The file path and the dataset path are joined as file:dataset.
    const EventListRead read = readEventList(file + QStringLiteral(":/pairs"));
    QVERIFY2(read.ok(), qPrintable(read.error));
    QCOMPARE(read.events.x, (std::vector<double>{1, 3, 5}));
    QCOMPARE(read.events.y, (std::vector<double>{2, 4, 6}));
    QVERIFY(read.events.weight.empty());
    const EventListRead weighted = readEventList(file + QStringLiteral(":/a/triples"));
    QVERIFY2(weighted.ok(), qPrintable(weighted.error));
    QCOMPARE(weighted.events.weight, (std::vector<double>{0.5, 2}));
    // Each refused dataset's error must contain its reason and the file's path. "/none" does not
    // exist in the file.
    for (const auto& [dataset, why] : {std::pair{"/flat", "N rows"}, std::pair{"/none", "no such"},
                                       std::pair{"/outside", "event 0"}}) {
        const EventListRead refused =
            readEventList(file + QLatin1Char(':') + QLatin1String(dataset));
        QVERIFY2(refused.error.contains(QLatin1String(why)) && refused.error.contains(file),
                 qPrintable(refused.error));
    }
    // A text file with an .h5 name is refused as not HDF5 rather than read as CSV.
    writePlainly(folder.filePath(QStringLiteral("text.h5")), "x,y\n1,2\n");
    QVERIFY(readEventList(folder.filePath(QStringLiteral("text.h5:/events")))
                .error.contains(QLatin1String("not an HDF5 file")));
}

void TestEvents::centroidOutputReadsBackWithoutFramesAsWeights() {
    QTemporaryDir folder;
    // The fields are x, y, frame and intensity, in that order, as the CSV header below shows.
    const std::vector<CentroidEvent> events{{1.25, 2.5, 7, 190.5}, {3, 4, 8, 201}};
    // One HDF5 dataset path and one CSV file, each written and read back by the same calls.
    for (const QString& output : {folder.filePath(QStringLiteral("e.h5:/entry/events")),
                                  folder.filePath(QStringLiteral("e.csv"))}) {
        // An empty string from the writer means success.
        QVERIFY(writeCentroidEvents(output, events).isEmpty());
        const EventListRead read = readEventList(output);
        QVERIFY2(read.ok(), qPrintable(read.error));
        QCOMPARE(read.events.x, (std::vector<double>{1.25, 3}));
        QCOMPARE(read.events.y, (std::vector<double>{2.5, 4}));
        QVERIFY(read.events.weight.empty()); // frame numbers are not weights
    }
    // The CSV is written with shortest number forms and the full header, byte for byte.
    QCOMPARE(contentsOf(folder.filePath(QStringLiteral("e.csv"))),
             QByteArray("x,y,frame,intensity\n1.25,2.5,7,190.5\n3,4,8,201\n"));
    // Only the two outputs remain in the folder; nothing temporary is left beside them.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2); // nothing left beside
}

void TestEvents::eventSpectrumStraightensEachPhotonBelowThePixel() {
    const Calibration calibration = calibrationFor(256, 256);
    // 4000 line photons 0.08 px wide and 1000 background photons, with seed 11.
    EventList events = curvedLineEvents(4000, 0.08, 1000, 11);
    events.x.push_back(400); // far beyond the frame
    events.y.push_back(10);
    const std::vector<EventList> lists{events};
    EventSpectrumOptions options;
    // The default oversample gives whole-pixel bins, and the second run uses four bins per pixel.
    const EventSpectrumResult whole = eventSpectrum(lists, calibration, options);
    options.oversample = 4;
    const EventSpectrumResult quarter = eventSpectrum(lists, calibration, options);
    QVERIFY2(whole.ok() && quarter.ok(), qPrintable(whole.error + quarter.error));
    // Every photon counted once: in a bin or as outside (the one far away,
    // and any background photon moved off the frame's edge).
    for (const auto* result : {&whole, &quarter})
        QCOMPARE(result->spectrum.totalCounts + double(result->outside), double(events.size()));
    // The count includes at least the far photon, and fewer than 40 background photons moved off
    // the frame.
    QVERIFY(whole.outside >= 1 && whole.outside < 40);
    // The line was 0.08 px wide: a whole-pixel histogram shows it a pixel
    // wide, quarter bins about a quarter.
    QVERIFY2(
        quarter.spectrum.fwhm < 0.5 * whole.spectrum.fwhm,
        qPrintable(QStringLiteral("%1 vs %2").arg(quarter.spectrum.fwhm).arg(whole.spectrum.fwhm)));
    // Where the line lands once straightened: its x at row 0 minus the calibration's shift there.
    // Since the calibration follows `curve` exactly, every row lands on this column.
    const double straight = curve(0) - calibration.shiftAt(0);
    // The peak must be within a quarter pixel, one quarter bin.
    QVERIFY(std::abs(quarter.spectrum.peakColumn - straight) < 0.25);
    // 256 columns times 4 gives 1024 bins.
    QCOMPARE(int(quarter.spectrum.column.size()), 256 * 4);
    // Bins every row reaches count each row once.
    QCOMPARE(quarter.spectrum.pixels[4 * 10], 256.0);
}

void TestEvents::eventSpectrumAlignsLists() {
    const Calibration calibration = calibrationFor(256, 256);
    const EventList first = curvedLineEvents(3000, 0.3, 300, 1);
    EventList second = curvedLineEvents(3000, 0.3, 300, 2);
    // Every photon of the second list is moved 3.3 px right; this is the drift alignment must
    // find.
    for (double& x : second.x)
        x += 3.3;
    const std::vector<EventList> lists{first, second};
    EventSpectrumOptions options;
    options.align = true;
    options.oversample = 4;
    const EventSpectrumResult result = eventSpectrum(lists, calibration, options);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // With no reference chosen, the first list is the reference.
    QCOMPARE(result.spectrum.frames[0].status, DriftStatus::Reference);
    QCOMPARE(result.spectrum.frames[1].status, DriftStatus::Aligned);
    // The drift must be found within 0.15 px of 3.3.
    QVERIFY(std::abs(result.spectrum.frames[1].drift - 3.3) < 0.15);
    // Once aligned, the two 0.3 px lines add into one peak narrower than 1.2.
    QVERIFY(result.spectrum.fwhm < 1.2);
    options.maxDrift = 2; // the drift of 3.3 lies beyond: added as it is
    const EventSpectrumResult limited = eventSpectrum(lists, calibration, options);
    QCOMPARE(limited.spectrum.frames[1].status, DriftStatus::Beyond);
    QCOMPARE(limited.spectrum.beyondFrames, 1);
    // With two lists, a reference of 2 is refused.
    options.reference = 2;
    QVERIFY(!eventSpectrum(lists, calibration, options).ok());
}

void TestEvents::eventSpectrumFrameAndEnergyAxis() {
    const Calibration calibration = calibrationFor(256, 256);
    // 3000 line photons 0.2 px wide over 2000 background photons.
    const EventList events = curvedLineEvents(3000, 0.2, 2000, 4);
    const std::vector<EventList> lists{events};
    EventSpectrumOptions options;
    options.oversample = 2;
    options.width = 150; // the line lies near column 100; part of the background beyond
    options.height = 200;
    // A negative dispersion, so energy falls as the column rises.
    options.dispersion = -0.25;
    const EventSpectrumResult narrow = eventSpectrum(lists, calibration, options);
    QVERIFY2(narrow.ok(), qPrintable(narrow.error));
    QCOMPARE(narrow.spectrum.width, 150);
    QCOMPARE(int(narrow.spectrum.column.size()), 150 * 2);
    QCOMPARE(narrow.spectrum.totalCounts + double(narrow.outside), double(events.size()));
    // Rows 200..255 are 56 of 256, and alone hold about 2000 * 56 / 256 = 437 background photons.
    // The bound, in integer division, asks for at least half of them, 218.
    QVERIFY(narrow.outside > 2000 * 56 / 256 / 2);
    QVERIFY(narrow.spectrum.pixels[2 * 120] <= 200); // rows above 200 are none of the frame
    // Energy from the main peak's centre, as for frames.
    QVERIFY(std::abs(narrow.spectrum.zeroColumn - narrow.spectrum.peakColumn) < 0.5);
    QCOMPARE(narrow.spectrum.energy.size(), narrow.spectrum.column.size());
    // Each bin's energy is (column - zeroColumn) * dispersion; bin 7 is checked.
    QCOMPARE(narrow.spectrum.energy[7],
             (narrow.spectrum.column[7] - narrow.spectrum.zeroColumn) * -0.25);
    options.zero = 20;
    // With oversample 2, bin 0 spans -0.5..0 and its column is -0.25. With the zero set to 20, its
    // energy is (-0.25 - 20) * -0.25 = 5.0625.
    QCOMPARE(eventSpectrum(lists, calibration, options).spectrum.energy[0], (-0.25 - 20) * -0.25);
    // Each change alone must be refused: zero dispersion, a NaN zero, a negative width, and
    // columns 0..150 against a 150-column frame whose columns run 0..149.
    for (const auto& change : std::initializer_list<void (*)(EventSpectrumOptions&)>{
             [](EventSpectrumOptions& o) { o.dispersion = 0; },
             [](EventSpectrumOptions& o) { o.zero = std::nan(""); },
             [](EventSpectrumOptions& o) { o.width = -1; },
             [](EventSpectrumOptions& o) {
                 o.columns = SampleRange{0, 150};
             }}) {
        // A fresh copy each time, so only one option is wrong at once.
        EventSpectrumOptions bad = options;
        change(bad);
        QVERIFY(!eventSpectrum(lists, calibration, bad).ok());
    }
}

void TestEvents::curvatureFromPhotons_data() {
    QTest::addColumn<int>("photons");
    QTest::addColumn<int>("background");
    QTest::addColumn<bool>("curved");
    QTest::addColumn<int>("order"); // expected by cross-validation
    QTest::newRow("bowed line") << 3000 << 3000 << true << 2;
    QTest::newRow("few photons, much background") << 400 << 4000 << true << 2;
    // A straight but tilted line must leave order 1 as the best.
    QTest::newRow("straight tilted line") << 3000 << 1000 << false << 1;
}

void TestEvents::curvatureFromPhotons() {
    QFETCH(int, photons);
    QFETCH(int, background);
    QFETCH(bool, curved);
    QFETCH(int, order);
    EventList events = curvedLineEvents(photons, 0.6, background, 21);
    // Only the first `photons` entries are the line. Each is moved from the curve onto the
    // straight chord from curve(0) = 107.2704 at y = 0 to curve(255) = 112.2174 at y = 255,
    // keeping its spread.
    if (!curved) // the curve's chord instead
        for (std::size_t i = 0; i < std::size_t(photons); ++i)
            events.x[i] +=
                (curve(0) + (curve(255) - curve(0)) * events.y[i] / 255) - curve(events.y[i]);
    EventFindOptions options;
    options.width = options.height = 256;
    const FindResult result = findCurvatureFromEvents(events, options);
    QVERIFY2(result.ok(), qPrintable(result.error));
    // On failure, the report's notes are printed joined by spaces.
    QVERIFY2(result.report.order == order,
             qPrintable(QStringList(result.report.notes.begin(), result.report.notes.end())
                            .join(QLatin1Char(' '))));
    QCOMPARE(result.calibration.height, 256);
    // The straightened line: every height moved onto one column, to a
    // small fraction of a pixel.
    double worst = 0;
    // On every fifth row, the true line position minus the shift there must match row 0's to
    // within 0.15 px.
    for (int y = 0; y < 256; y += 5) {
        const double truth = curved ? curve(y) : curve(0) + (curve(255) - curve(0)) * y / 255;
        const double moved = truth - result.calibration.shiftAt(y);
        const double first = (curved ? curve(0) : curve(0)) - result.calibration.shiftAt(0);
        worst = std::max(worst, std::abs(moved - first));
    }
    QVERIFY2(worst < 0.15, qPrintable(QString::number(worst)));
    // The linear correction must already narrow the line from before.
    QVERIFY(result.report.fwhm.linear < result.report.fwhm.before);
    // There is one shift for each of the 256 rows.
    QCOMPARE(int(result.report.shifts.size()), 256);
    QVERIFY(!result.report.trace.empty());
}

void TestEvents::curvatureRefusesPhotonsWithoutALine() {
    EventFindOptions options;
    options.width = options.height = 256;
    // Background alone: no line to find.
    QVERIFY(findCurvatureFromEvents(curvedLineEvents(0, 1, 3000, 4), options)
                .error.contains(QLatin1String("no line")));
    // Five photons are too few.
    QVERIFY(findCurvatureFromEvents(curvedLineEvents(5, 1, 0, 4), options)
                .error.contains(QLatin1String("at least")));
    // Rows 0..300 reach beyond the 256-row height.
    options.rows = SampleRange{0, 300};
    QVERIFY(findCurvatureFromEvents(curvedLineEvents(500, 1, 0, 4), options)
                .error.contains(QLatin1String("outside")));
}

void TestEvents::realAdressListsMatchTheBeamline() {
    REQUIRE_REAL_DATA(file, "raw/Co_0609_d1.h5");
    EventListRead read = readEventList(file + QStringLiteral(":/entry/analysis/events"));
    QVERIFY2(read.ok(), qPrintable(read.error));
    read.events.transpose(); // the dispersion runs along the file's x
    const BeamlineCurve curve = beamlineCurve(file);
    QVERIFY(curve.ok());
    EventFindOptions options;
    // 800 x 1632 is the frame after the transpose.
    options.width = 800;
    options.height = 1632;
    const FindResult found = findCurvatureFromEvents(read.events, options);
    QVERIFY2(found.ok(), qPrintable(found.error));
    // The beamline's line position c + CF1 y + CF2 y^2 against ours, both
    // taken relative to the middle of the detector.
    const double middle = 816;
    auto beamline = [&](double y) { return curve.at(y); };
    double worst = 0;
    // Every 16th row is checked, and the curves must agree within a pixel.
    for (int y = 0; y < 1632; y += 16)
        worst = std::max(
            worst, std::abs((found.calibration.shiftAt(y) - found.calibration.shiftAt(middle)) -
                            (beamline(y) - beamline(middle))));
    QVERIFY2(worst < 1.0, qPrintable(QString::number(worst)));

    const std::vector<EventList> lists{read.events};
    EventSpectrumOptions spectrumOptions;
    const EventSpectrumResult whole = eventSpectrum(lists, found.calibration, spectrumOptions);
    spectrumOptions.oversample = 4;
    const EventSpectrumResult quarter = eventSpectrum(lists, found.calibration, spectrumOptions);
    QVERIFY(whole.ok() && quarter.ok());
    // Every photon must be counted once, in a bin or as outside.
    QCOMPARE(quarter.spectrum.totalCounts + double(quarter.outside), double(read.events.size()));
    // On real data too, quarter bins must give a narrower peak than whole ones.
    QVERIFY2(
        quarter.spectrum.fwhm < whole.spectrum.fwhm,
        qPrintable(QStringLiteral("%1 vs %2").arg(quarter.spectrum.fwhm).arg(whole.spectrum.fwhm)));
}

ROWSHIFT_TEST_MAIN(TestEvents)
#include "tst_events.moc"
