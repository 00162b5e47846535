#include "TestMain.h"

#include "events/EventSpectrum.h"
#include "model/ShiftGrid.h"
#include "spectrum/Spectrum.h"
#include "stats/ProfileStats.h"

#include <cmath>
#include <random>
#include <vector>

using namespace rowshift;

// A calibration whose shift varies along the rows, where frames and photons
// are corrected without a remapped frame ever being written: the spectrum of
// a series (every row's pixels put onto the bins by the remap, counts kept)
// and the spectrum of photon events (each photon moved by the shift where it
// lands). Three lines bend differently across the frame; each must come out
// as narrow as the line itself.
namespace {

constexpr int Width = 160, Height = 80;
constexpr double Columns[] = {30.4, 80.0, 131.7};
constexpr double Sigma = 1.1;

// s(u, y) = (1 - P1(u)) 1.5 (P2(t) - P2(0)): zero on the middle row, a sag
// of 4.5 px at the left edge of the frame and none at the right.
Calibration field() {
    Calibration c;
    c.width = Width;
    c.height = Height;
    LegendreSurface surface;
    surface.orderX = 1;
    surface.orderY = 2;
    surface.domainX = {0, Width - 1.0};
    surface.domainY = {0, Height - 1.0};
    surface.coefficients = {0.75, -0.75, 0, 0, 1.5, -1.5};
    c.field = surface;
    c.zeroRule = ZeroRule::None;
    c.origin.kind = CalibrationOrigin::Kind::Lines;
    for (double u : Columns)
        c.origin.lines.push_back({u, true, {}});
    return c;
}

// Frames of the three lines (400 counts a row each), Poisson noise, no
// background: no counts lie where the remap moves them out of the frame.
std::vector<Frame> fieldFrames(const Calibration& calibration, int count) {
    std::mt19937 random(5);
    std::vector<Frame> frames;
    for (int f = 0; f < count; ++f) {
        Frame frame(Width, Height, SampleType::UInt16);
        for (int row = 0; row < Height; ++row) {
            const double y = Height - 1 - row;
            for (int j = 0; j < Width; ++j) {
                double mean = 0;
                for (double u : Columns) {
                    const double c = u + calibration.shiftAt(u, y);
                    auto below = [&](double x) {
                        return 0.5 * std::erfc(-(x - c) / (Sigma * std::sqrt(2.0)));
                    };
                    mean += 400 * (below(j + 0.5) - below(j - 0.5));
                }
                frame.row<std::uint16_t>(row)[std::size_t(j)] =
                    std::uint16_t(std::poisson_distribution<int>(mean)(random));
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The FWHM of the peak nearest `column` (bins of 1/k column).
double lineFwhm(const Spectrum& spectrum, double column) {
    const int k = spectrum.oversample;
    int peak = int(std::lround((column + 0.5) * k - 0.5));
    for (int b = peak - 2 * k; b <= peak + 2 * k; ++b)
        if (spectrum.counts[std::size_t(b)] > spectrum.counts[std::size_t(peak)])
            peak = b;
    return peakFwhm(spectrum.counts, peak, medianOf(spectrum.counts)) / k;
}

double total(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return sum;
}

} // namespace

class FieldCorrectionTest : public QObject {
    Q_OBJECT
private slots:
    // Every line as narrow as it is (a Gaussian of sigma 1.1: FWHM 2.6 px,
    // a little more for pixels and whole shifts), where the same frames
    // summed as recorded smear the left one over its 3.6 px of sag; the
    // counts of the frames are kept (none leave the frame), and so is the
    // coverage of every inner bin.
    void seriesSpectrumStraightensEveryLine_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("oversample");
        QTest::addColumn<bool>("align");
        QTest::newRow("whole") << int(ShiftKind::Whole) << 1 << false;
        QTest::newRow("linear") << int(ShiftKind::Linear) << 1 << false;
        QTest::newRow("linear, 4 bins a column") << int(ShiftKind::Linear) << 4 << false;
        QTest::newRow("whole, aligned") << int(ShiftKind::Whole) << 1 << true;
    }
    void seriesSpectrumStraightensEveryLine() {
        QFETCH(int, kind);
        QFETCH(int, oversample);
        QFETCH(bool, align);
        const Calibration calibration = field();
        const std::vector<Frame> frames = fieldFrames(calibration, 3);
        SpectrumOptions options;
        options.shift.kind = ShiftKind(kind);
        options.oversample = oversample;
        options.align = align;
        SpectrumBuilder straight(calibration, options);
        SpectrumOptions plain;
        plain.oversample = oversample;
        SpectrumBuilder recorded(plain);
        double counts = 0;
        for (const Frame& frame : frames) {
            QCOMPARE(straight.add(frame), QString());
            QCOMPARE(recorded.add(frame), QString());
            for (std::uint16_t v : frame.samples<std::uint16_t>())
                counts += v;
        }
        const Spectrum spectrum = straight.finish();
        const Spectrum before = recorded.finish();
        for (double u : Columns) {
            const double width = lineFwhm(spectrum, u);
            QVERIFY2(width < 3.1, qPrintable(QStringLiteral("line at %1: %2").arg(u).arg(width)));
        }
        QVERIFY2(lineFwhm(before, Columns[0]) > 1.3 * lineFwhm(spectrum, Columns[0]),
                 qPrintable(QString::number(lineFwhm(before, Columns[0]))));
        QVERIFY2(
            std::abs(total(spectrum.counts) - counts) < 1e-6 * counts,
            qPrintable(QStringLiteral("%1 against %2").arg(total(spectrum.counts)).arg(counts)));
        // Inner bins are covered by every row of every frame, a little more
        // or less where the remap stretches or squeezes them.
        const std::size_t middle = std::size_t(Width / 2 * oversample);
        QVERIFY(std::abs(spectrum.pixels[middle] - 3 * Height) < 0.1 * 3 * Height);
        for (double e : spectrum.error)
            QVERIFY(std::isfinite(e) && e >= 0);
    }

    // Frames of another width than a field calibration's are refused.
    void seriesOfAnotherWidthIsRefused() {
        SpectrumBuilder builder(field(), SpectrumOptions{});
        const Frame narrow(Width - 1, Height, SampleType::UInt16);
        const QString problem = builder.add(narrow);
        QVERIFY2(problem.contains(QStringLiteral("%1 columns wide").arg(Width)),
                 qPrintable(problem));
    }

    // Every photon moves by the shift where it lands (u + s(u, y) = x): the
    // photons of each line, spread 0.05 px about it, come out within a few
    // hundredths of its column, and the list's spectrum at 1/4 column keeps
    // each line narrow.
    void photonsMoveByTheShiftWhereTheyLand() {
        const Calibration calibration = field();
        std::mt19937 random(11);
        std::uniform_real_distribution<double> height(-0.5, Height - 0.5);
        std::normal_distribution<double> spread(0, 0.05);
        EventList events;
        for (int i = 0; i < 3000; ++i) {
            const double u = Columns[i % 3];
            const double y = height(random);
            events.x.push_back(u + calibration.shiftAt(u, y) + spread(random));
            events.y.push_back(y);
        }
        for (std::size_t i = 0; i < events.size(); ++i) {
            const double moved = calibration.straightenedColumn(events.x[i], events.y[i]);
            QVERIFY(std::abs(moved - Columns[i % 3]) < 0.3);
        }
        EventSpectrumOptions options;
        options.oversample = 4;
        const EventSpectrumResult result =
            eventSpectrum(std::span(&events, 1), calibration, options);
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.outside, std::size_t(0));
        for (double u : Columns) {
            const double width = lineFwhm(result.spectrum, u);
            QVERIFY2(width < 0.5, qPrintable(QStringLiteral("line at %1: %2").arg(u).arg(width)));
        }
        options.width = Width + 10;
        QVERIFY(!eventSpectrum(std::span(&events, 1), calibration, options).ok());
    }
};

ROWSHIFT_TEST_MAIN(FieldCorrectionTest)
#include "tst_fieldcorrection.moc"
