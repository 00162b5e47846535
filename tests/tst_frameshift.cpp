#include "TestMain.h"

#include "imageops/FrameShift.h"
#include "model/Calibration.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace rowshift;

// The row shift against its definition, computed the slow way: the source
// row is a step function (pixel i covers [i, i + 1)), the fill outside the
// row, and output pixel j takes the integral over [j + s, j + s + 1) for a
// linear shift, or the source pixel j + floor(s + 0.5) for a whole one.
namespace {

constexpr int Width = 9;

double coveredSource(const std::vector<double>& row, double from, double to, double fill,
                     bool nanFill, bool& any) {
    double sum = 0;
    for (int i = int(std::floor(from)) - 1; i <= int(std::ceil(to)) + 1; ++i) {
        const double overlap = std::min(to, double(i + 1)) - std::max(from, double(i));
        if (overlap <= 0)
            continue;
        if (i >= 0 && i < int(row.size())) {
            sum += overlap * row[std::size_t(i)];
            any = true;
        } else if (!nanFill) {
            sum += overlap * fill;
        }
    }
    return sum;
}

template <class T> T asSample(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(value);
    } else {
        const double low = double(std::numeric_limits<T>::lowest());
        const double high = double(std::numeric_limits<T>::max());
        return T(std::clamp(std::floor(value + 0.5), low, high));
    }
}

template <class T>
std::vector<T> expectedRow(const std::vector<double>& row, double shift, ShiftOptions options) {
    const int n = int(row.size());
    const bool nanFill = std::isnan(options.fill);
    std::vector<T> out(row.size());
    if (!(std::abs(shift) < 2 * n)) { // nothing of the row stays in it
        std::fill(out.begin(), out.end(), asSample<T>(options.fill));
        return out;
    }
    for (int j = 0; j < n; ++j) {
        if (options.kind == ShiftKind::Whole) {
            const double source = j + std::floor(shift + 0.5);
            out[std::size_t(j)] = source >= 0 && source < n ? asSample<T>(row[std::size_t(source)])
                                                            : asSample<T>(options.fill);
            continue;
        }
        bool any = false;
        const double value =
            coveredSource(row, j + shift, j + shift + 1, options.fill, nanFill, any);
        out[std::size_t(j)] = any ? asSample<T>(value) : asSample<T>(options.fill);
    }
    return out;
}

// A row with every sample its own, spread over the type's range.
template <class T> std::vector<double> testRow() {
    std::vector<double> row(Width);
    for (int i = 0; i < Width; ++i)
        row[std::size_t(i)] = std::is_same_v<T, std::uint8_t>   ? 250 - 29 * i
                              : std::is_same_v<T, std::int32_t> ? -400000 + 123457 * i
                                                                : 60000 - 7001 * i + 0.25 * i;
    return row;
}

template <class T> void checkAgainstDefinition(double shift, ShiftOptions options) {
    const std::vector<double> values = testRow<T>();
    std::vector<T> in(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        in[i] = T(values[i]);
    std::vector<double> exact(in.begin(), in.end());
    std::vector<T> out(in.size(), T(99));
    shiftRow<T>(in, out, shift, options);
    const std::vector<T> expected = expectedRow<T>(exact, shift, options);
    for (int j = 0; j < Width; ++j) {
        const double got = double(out[std::size_t(j)]);
        const double want = double(expected[std::size_t(j)]);
        if (std::isnan(want)) {
            QVERIFY2(std::isnan(got), qPrintable(QStringLiteral("column %1").arg(j)));
            continue;
        }
        // Integer samples: exact; float32: single-precision arithmetic.
        const double tolerance = std::is_floating_point_v<T> ? 1e-6 * std::abs(want) + 1e-3 : 0;
        QVERIFY2(
            std::abs(got - want) <= tolerance,
            qPrintable(QStringLiteral("column %1: %2, expected %3").arg(j).arg(got).arg(want)));
    }
}

// One row of full-range samples blended at many fractions by the plain build
// and by the AVX2 build of the inner loop: every sample must match. The row
// is long enough for whole vectors and a tail, and the fractions include
// exact halves, where a difference in rounding would show first.
template <class T> void compareBlendBuilds() {
    std::mt19937 generator(24);
    std::vector<T> in(1021);
    for (auto& sample : in)
        sample = T(generator() & std::numeric_limits<T>::max());
    in[100] = in[101] = std::numeric_limits<T>::max(); // the top of the range
    std::vector<T> plain(in.size()), avx2(in.size());
    for (int step = -1200; step <= 1200; step += 7) {
        const double shift = step / 200.0 + (step % 3 == 0 ? 0.0 : 1.0 / 1024);
        for (double fraction : {shift, std::floor(shift) + 0.5}) {
            shiftRow<T>(in, plain, fraction, {ShiftKind::Linear, 0}, BlendBuild::Plain);
            shiftRow<T>(in, avx2, fraction, {ShiftKind::Linear, 0}, BlendBuild::Avx2);
            for (std::size_t j = 0; j < in.size(); ++j) {
                if (plain[j] != avx2[j])
                    QFAIL(qPrintable(QStringLiteral("%1-byte samples, shift %2, column %3: "
                                                    "plain %4, AVX2 %5")
                                         .arg(sizeof(T))
                                         .arg(fraction)
                                         .arg(j)
                                         .arg(plain[j])
                                         .arg(avx2[j])));
            }
        }
    }
}

} // namespace

class FrameShiftTest : public QObject {
    Q_OBJECT
private slots:
    void rowMatchesItsDefinition_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("shift");
        QTest::addColumn<double>("fill");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const struct {
            const char* name;
            double shift;
        } shifts[] = {{"zero", 0},
                      {"quarter", 0.25},
                      {"half", 0.5},
                      {"one and 3/4", 1.75},
                      {"three", 3},
                      {"right 0.3", -0.3},
                      {"right 2.5", -2.5},
                      {"past the end", 8.6},
                      {"whole row", 9},
                      {"far left", 1e12},
                      {"far right", -1e12},
                      {"not a number", nan},
                      {"infinite", std::numeric_limits<double>::infinity()}};
        for (int kind : {int(ShiftKind::Whole), int(ShiftKind::Linear)}) {
            for (const auto& s : shifts) {
                for (double fill : {0.0, 7.0, 1e12}) {
                    const QByteArray name = QByteArray(kind ? "linear " : "whole ") + s.name +
                                            ", fill " + QByteArray::number(fill);
                    QTest::newRow(name.constData()) << kind << s.shift << fill;
                }
            }
        }
    }
    // Every sample type against the slow definition: moved samples, the
    // overlap-weighted shares, rounding and clamping of integer samples, the
    // fill of vacated and partly covered pixels, and shifts that are absurd.
    void rowMatchesItsDefinition() {
        QFETCH(int, kind);
        QFETCH(double, shift);
        QFETCH(double, fill);
        const ShiftOptions options{ShiftKind(kind), fill};
        checkAgainstDefinition<std::uint8_t>(shift, options);
        checkAgainstDefinition<std::uint16_t>(shift, options);
        checkAgainstDefinition<std::int32_t>(shift, options);
        checkAgainstDefinition<std::uint32_t>(shift, options);
        checkAgainstDefinition<float>(shift, options);
    }

    // A NaN fill marks vacated float pixels; a pixel partly covered keeps
    // its real share instead of turning into NaN.
    void nanFillMarksOnlyEmptyPixels() {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        checkAgainstDefinition<float>(2.25, {ShiftKind::Linear, nan});
        checkAgainstDefinition<float>(-1.5, {ShiftKind::Linear, nan});
        checkAgainstDefinition<float>(3, {ShiftKind::Whole, nan});
        const std::vector<float> in{1, 2, 3, 4};
        std::vector<float> out(4);
        shiftRow<float>(in, out, 1.5, {ShiftKind::Linear, nan});
        QCOMPARE(out[2], 2.0f); // half of the last pixel, nothing invented
        QVERIFY(std::isnan(out[3]));
    }

    // A linear shift inside the row moves its flux without losing any: the
    // sum of a row is kept apart from what leaves at the left edge.
    void linearShiftKeepsTheFlux() {
        Frame frame(64, 3, SampleType::Float32);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 64; ++x)
                frame.row<float>(y)[std::size_t(x)] = x >= 20 && x < 40 ? float(1 + x % 7) : 0.0f;
        const std::vector<double> shifts{0.37, 5.5, -3.91};
        const Frame shifted = shiftedFrame(frame, shifts, {ShiftKind::Linear, 0});
        for (int y = 0; y < 3; ++y) {
            double before = 0, after = 0;
            for (int x = 0; x < 64; ++x) {
                before += frame.row<float>(y)[std::size_t(x)];
                after += shifted.row<float>(y)[std::size_t(x)];
            }
            QVERIFY2(std::abs(after - before) <= 1e-5 * before, qPrintable(QString::number(y)));
        }
    }

    // A noise-free curved Gaussian line, straightened with the sub-pixel
    // shifts of its calibration: every row's centroid lands on the same
    // column, and every row keeps its sum.
    void linearShiftStraightensACurvedLine() {
        constexpr int Width = 256, Height = 128;
        // The line runs along x = 100 + 0.004 (y - 64)^2, y counted from the
        // bottom row: 16.4 px of bow, at fractional positions in most rows.
        Calibration calibration;
        calibration.width = Width;
        calibration.height = Height;
        calibration.line = {0, 100};
        calibration.deviation.coefficients = {16.384, -0.512, 0.004};
        calibration.zeroRule = ZeroRule::Minimum;
        calibration.zeroOffset = zeroOffsetFor(calibration.deviation, ZeroRule::Minimum, Height);
        Frame frame(Width, Height, SampleType::Float32);
        for (int row = 0; row < Height; ++row) {
            const double y = Height - 1 - row;
            const double centre = 100 + calibration.deviation.at(y);
            for (int x = 0; x < Width; ++x) {
                const double d = (x - centre) / 2.5;
                frame.row<float>(row)[std::size_t(x)] = float(1000 * std::exp(-d * d / 2));
            }
        }

        const Frame straight =
            shiftedFrame(frame, calibration.shiftsByPixelRow(Height), {ShiftKind::Linear, 0});
        auto centroidAndSum = [](std::span<const float> samples) {
            double sum = 0, moment = 0;
            for (std::size_t x = 0; x < samples.size(); ++x) {
                sum += samples[x];
                moment += double(x) * samples[x];
            }
            return std::pair{moment / sum, sum};
        };
        const double target = centroidAndSum(straight.row<float>(0)).first;
        for (int row = 0; row < Height; ++row) {
            const auto [centroid, sum] = centroidAndSum(straight.row<float>(row));
            const double before = centroidAndSum(frame.row<float>(row)).second;
            QVERIFY2(
                std::abs(centroid - target) <= 0.02,
                qPrintable(
                    QStringLiteral("row %1: %2 against %3").arg(row).arg(centroid).arg(target)));
            QVERIFY2(
                std::abs(sum - before) <= 1e-5 * before,
                qPrintable(
                    QStringLiteral("row %1: sum %2 against %3").arg(row).arg(sum).arg(before)));
        }
        // Straightened onto the line's least-bowed column, 100.
        QVERIFY(std::abs(target - 100) <= 0.02);
    }

    // The AVX2 build of the blend loop, which the processor picks at load
    // time, gives the same bits as the plain build every other processor
    // runs.
    void blendBuildsGiveTheSameBits() {
        if (!blendBuildAvailable(BlendBuild::Avx2))
            QSKIP("this processor (or build) has no AVX2: only the plain build runs here");
        compareBlendBuilds<std::uint8_t>();
        if (!QTest::currentTestFailed())
            compareBlendBuilds<std::uint16_t>();
    }

    // Each row takes its own shift, row 0 at the top.
    void framesShiftRowByRow() {
        Frame frame(4, 2, SampleType::UInt16);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                frame.row<std::uint16_t>(y)[std::size_t(x)] = std::uint16_t(10 * y + x + 1);
        const std::vector<double> shifts{1, -1};
        const Frame shifted = shiftedFrame(frame, shifts, {ShiftKind::Whole, 0});
        const std::vector<std::uint16_t> top(shifted.row<std::uint16_t>(0).begin(),
                                             shifted.row<std::uint16_t>(0).end());
        const std::vector<std::uint16_t> bottom(shifted.row<std::uint16_t>(1).begin(),
                                                shifted.row<std::uint16_t>(1).end());
        QCOMPARE(top, (std::vector<std::uint16_t>{2, 3, 4, 0}));
        QCOMPARE(bottom, (std::vector<std::uint16_t>{0, 11, 12, 13}));
    }
};

ROWSHIFT_TEST_MAIN(FrameShiftTest)
#include "tst_frameshift.moc"
