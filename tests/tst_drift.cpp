#include "TestMain.h"

#include "events/EventSpectrum.h"
#include "spectrum/Drift.h"
#include "spectrum/Spectrum.h"

#include <cmath>
#include <random>

using namespace rowshift;

// Drifts of series whose frames are not copies of each other: a feature
// that appears in one frame only, a pattern repeated side by side, a
// spectrum stretched between two arcs, a search narrowed by the user.

namespace {

struct Line {
    double centre;
    double sigma;
    double height; // counts at the centre
};

// A summed profile of `width` columns: a flat level and Gaussian lines,
// all moved right by `drift`, with Poisson noise.
std::vector<double> profileOf(int width, double level, const std::vector<Line>& lines, double drift,
                              std::mt19937& random) {
    std::vector<double> profile(std::size_t(width), 0.0);
    for (int x = 0; x < width; ++x) {
        double mean = level;
        for (const Line& line : lines)
            mean +=
                line.height * std::exp(-0.5 * std::pow((x - line.centre - drift) / line.sigma, 2));
        profile[std::size_t(x)] = std::poisson_distribution<int>(mean)(random);
    }
    return profile;
}

// A RIXS-like spectrum: an elastic line and weaker, broader features.
const std::vector<Line> rixs = {{300, 2, 5000}, {330, 6, 800}, {380, 15, 600}, {450, 30, 400}};
// A strong feature 350 columns from the elastic line, six times as high.
const Line newFeature{650, 3, 30000};

std::vector<Line> with(std::vector<Line> lines, const Line& extra) {
    lines.push_back(extra);
    return lines;
}

// Four analysers 115 columns apart, each a line and a weaker one beside it.
std::vector<Line> analysers(double height) {
    std::vector<Line> lines;
    for (int k = 0; k < 4; ++k) {
        lines.push_back({200.0 + 115 * k, 2, height});
        lines.push_back({215.0 + 115 * k, 4, height / 3});
    }
    return lines;
}

// 25 arc lines over 1024 columns, stretched about the middle by `stretch`.
std::vector<Line> arc(double stretch) {
    std::vector<Line> lines;
    for (int k = 0; k < 25; ++k) {
        const double at = 60 + 37.5 * k + 9 * std::sin(k);
        lines.push_back({512 + (at - 512) * stretch, 1.5, 2000.0 * (1 + k % 3)});
    }
    return lines;
}

enum class Verdict { Aligned, Ambiguous, Beyond };

} // namespace

Q_DECLARE_METATYPE(std::vector<Line>)
Q_DECLARE_METATYPE(Verdict)
Q_DECLARE_METATYPE(SampleRange)

class DriftTest : public QObject {
    Q_OBJECT
private slots:
    // What the two profiles share decides the drift, wherever a strong
    // feature of one of them lies; a lag the noise cannot tell from the best
    // makes it ambiguous and is named; a limit narrows the search.
    void driftOnWhatTheProfilesShare_data() {
        QTest::addColumn<std::vector<Line>>("reference");
        QTest::addColumn<std::vector<Line>>("frame");
        QTest::addColumn<double>("level");
        QTest::addColumn<double>("truth");
        QTest::addColumn<int>("maxLag");
        QTest::addColumn<SampleRange>("region");
        QTest::addColumn<Verdict>("verdict");
        QTest::addColumn<double>("rival"); // expected among the rivals, when ambiguous
        const SampleRange all{-1, -1};
        QTest::newRow("a later frame with a strong new feature")
            << rixs << with(rixs, newFeature) << 200.0 << 3.4 << AnyLag << all << Verdict::Aligned
            << 0.0;
        QTest::newRow("a reference with a strong feature the frame lacks")
            << with(rixs, newFeature) << rixs << 200.0 << -6.3 << AnyLag << all << Verdict::Aligned
            << 0.0;
        QTest::newRow("the feature but no other in common: ambiguous")
            << std::vector<Line>{{300, 2, 3000}} << std::vector<Line>{{300, 2, 3000}, newFeature}
            << 100.0 << 2.5 << AnyLag << all << Verdict::Ambiguous << 352.5;
        QTest::newRow("... told by the columns of the elastic line and a limit")
            << std::vector<Line>{{300, 2, 3000}} << std::vector<Line>{{300, 2, 3000}, newFeature}
            << 100.0 << 2.5 << 20 << SampleRange{280, 320} << Verdict::Aligned << 0.0;
        QTest::newRow("four analysers, bright") << analysers(3000) << analysers(3000) << 100.0
                                                << 4.3 << AnyLag << all << Verdict::Aligned << 0.0;
        QTest::newRow("four analysers, faint: ambiguous")
            << analysers(30) << analysers(30) << 10.0 << 4.3 << AnyLag << all << Verdict::Ambiguous
            << 4.3 + 115;
        QTest::newRow("four analysers, faint, within 50 columns")
            << analysers(30) << analysers(30) << 10.0 << 4.3 << 50 << all << Verdict::Aligned
            << 0.0;
        QTest::newRow("an arc stretched by 0.3 %")
            << arc(1) << arc(1.003) << 50.0 << 2.0 << AnyLag << all << Verdict::Aligned << 0.0;
        QTest::newRow("a drift beyond the limit")
            << std::vector<Line>{{400, 1.5, 3000}, {435.4, 1.5, 1100}}
            << std::vector<Line>{{400, 1.5, 3000}, {435.4, 1.5, 1100}} << 300.0 << 36.0 << 10 << all
            << Verdict::Beyond << 0.0;
    }
    void driftOnWhatTheProfilesShare() {
        QFETCH(std::vector<Line>, reference);
        QFETCH(std::vector<Line>, frame);
        QFETCH(double, level);
        QFETCH(double, truth);
        QFETCH(int, maxLag);
        QFETCH(SampleRange, region);
        QFETCH(Verdict, verdict);
        QFETCH(double, rival);
        std::mt19937 random(29);
        const std::vector<double> referenceProfile = profileOf(1024, level, reference, 0, random);
        const std::vector<double> profile = profileOf(1024, level, frame, truth, random);
        DriftOptions options;
        options.maxLag = maxLag;
        if (region.from >= 0)
            options.region = region;
        const DriftEstimate estimate = estimateDrift(referenceProfile, profile, options);
        QCOMPARE(estimate.atLimit, verdict == Verdict::Beyond);
        if (verdict == Verdict::Beyond)
            return;
        QCOMPARE(estimate.ambiguous(), verdict == Verdict::Ambiguous);
        if (verdict == Verdict::Ambiguous) {
            // The truth and its rival are both named, whichever came first.
            std::vector<double> named = estimate.rivals;
            named.push_back(estimate.drift);
            for (double drift : {truth, rival})
                QVERIFY2(std::any_of(named.begin(), named.end(),
                                     [&](double r) { return std::abs(r - drift) < 3; }),
                         qPrintable(QStringLiteral("%1 not among %2 and its rivals")
                                        .arg(drift)
                                        .arg(estimate.drift)));
            return;
        }
        QVERIFY2(std::abs(estimate.drift - truth) < 0.1,
                 qPrintable(QStringLiteral("%1 for %2").arg(estimate.drift).arg(truth)));
        QCOMPARE(driftStatus(estimate, 0.5), DriftStatus::Aligned);
    }

    // In a series, a frame with a new feature is aligned on the rest; a
    // frame that a repeated pattern leaves ambiguous is named with its
    // rivals, counted, and added as it is, never at a guessed drift.
    void seriesAlignOnWhatFramesShare() {
        std::mt19937 random(3);
        // Frames of 40 rows, each row holding 1/40 of the profile.
        auto frameOf = [&](const std::vector<Line>& lines, double level, double drift) {
            Frame frame(1024, 40, SampleType::UInt16);
            for (int y = 0; y < 40; ++y) {
                const std::vector<double> row = profileOf(
                    1024, level / 40,
                    [&] {
                        std::vector<Line> scaled = lines;
                        for (Line& line : scaled)
                            line.height /= 40;
                        return scaled;
                    }(),
                    drift, random);
                for (int x = 0; x < 1024; ++x)
                    frame.row<std::uint16_t>(y)[std::size_t(x)] =
                        std::uint16_t(row[std::size_t(x)]);
            }
            return frame;
        };
        SpectrumOptions options;
        options.shift.kind = ShiftKind::Linear;
        options.align = true;
        SpectrumBuilder builder(options);
        QCOMPARE(builder.add(frameOf(rixs, 200, 0)), QString());
        QCOMPARE(builder.add(frameOf(with(rixs, newFeature), 200, -4.6)), QString());
        QCOMPARE(builder.add(frameOf(rixs, 200, 2.2)), QString());
        const Spectrum spectrum = builder.finish();
        QCOMPARE(spectrum.frames[1].status, DriftStatus::Aligned);
        QVERIFY(std::abs(spectrum.frames[1].drift + 4.6) < 0.1);
        QCOMPARE(spectrum.frames[2].status, DriftStatus::Aligned);
        QVERIFY(std::abs(spectrum.frames[2].drift - 2.2) < 0.1);

        SpectrumBuilder patterns(options);
        const Frame first = frameOf(analysers(30), 10, 0);
        const Frame second = frameOf(analysers(30), 10, 4.3);
        QCOMPARE(patterns.add(first), QString());
        QCOMPARE(patterns.add(second), QString());
        const Spectrum ambiguous = patterns.finish();
        const FrameDrift& frame = ambiguous.frames[1];
        QCOMPARE(frame.status, DriftStatus::Ambiguous);
        QVERIFY(!frame.rivalDrifts.empty());
        QCOMPARE(ambiguous.ambiguousFrames, 1);
        // Added as it is: the sum is the two frames' columns.
        SpectrumOptions plain = options;
        plain.align = false;
        SpectrumBuilder unaligned(plain);
        QCOMPARE(unaligned.add(first), QString());
        QCOMPARE(unaligned.add(second), QString());
        QCOMPARE(ambiguous.counts, unaligned.finish().counts);
    }

    // Photon lists are aligned on what they share, as frames are, and on
    // the columns named.
    void eventListsAlignOnWhatTheyShare() {
        std::mt19937 random(8);
        auto photons = [&](const std::vector<std::pair<double, int>>& lines, double drift) {
            EventList events;
            std::uniform_real_distribution<double> height(0, 199);
            for (const auto& [centre, count] : lines) {
                std::normal_distribution<double> across(centre + drift, 1.0);
                for (int p = 0; p < count; ++p) {
                    events.x.push_back(across(random));
                    events.y.push_back(height(random));
                }
            }
            return events;
        };
        Calibration straight;
        straight.width = 600;
        straight.height = 200;
        straight.deviation.coefficients = {0.0};
        const std::vector<EventList> lists = {
            photons({{150, 2000}, {190, 600}, {260, 400}}, 0),
            photons({{150, 2000}, {190, 600}, {260, 400}, {480, 8000}}, 3.25)};
        EventSpectrumOptions options;
        options.align = true;
        options.oversample = 4;
        options.maxDrift = 300;
        const EventSpectrumResult result = eventSpectrum(lists, straight, options);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.spectrum.frames[1].status, DriftStatus::Aligned);
        QVERIFY2(std::abs(result.spectrum.frames[1].drift - 3.25) < 0.1,
                 qPrintable(QString::number(result.spectrum.frames[1].drift)));
        options.alignColumns = SampleRange{140, 160};
        const EventSpectrumResult elastic = eventSpectrum(lists, straight, options);
        QVERIFY(std::abs(elastic.spectrum.frames[1].drift - 3.25) < 0.1);
        options.alignColumns = SampleRange{140, 700};
        QVERIFY(eventSpectrum(lists, straight, options).error.contains("aligned on"));
    }
};

ROWSHIFT_TEST_MAIN(DriftTest)
#include "tst_drift.moc"
