#include "TestMain.h"

#include "imageops/FieldRowShifts.h"
#include "imageops/FrameShift.h"
#include "imageops/RowRemap.h"
#include "model/ShiftGrid.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <vector>

using namespace rowshift;

// Rows whose shift changes along them, against their definition computed
// the slow way: the source row is a step function (pixel i covers
// [i, i + 1)), the fill outside it; output pixel j takes the integral over
// [j + e[j], j + 1 + e[j + 1]) for a linear remap (e the shifts at the
// edges), or the source pixel j + floor(c[j] + 0.5) for a whole one (c the
// shift at its centre). And the field calibrations that give those shifts.
namespace {

constexpr int Width = 40;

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
std::vector<double> expectedRemap(const std::vector<double>& row, const std::vector<double>& shifts,
                                  ShiftOptions options) {
    const int n = int(row.size());
    const bool nanFill = std::isnan(options.fill);
    std::vector<double> out(row.size());
    for (int j = 0; j < n; ++j) {
        if (options.kind == ShiftKind::Whole) {
            const double source = j + std::floor(shifts[std::size_t(j)] + 0.5);
            out[std::size_t(j)] = source >= 0 && source < n
                                      ? double(asSample<T>(row[std::size_t(source)]))
                                      : double(asSample<T>(options.fill));
            continue;
        }
        const double from = j + shifts[std::size_t(j)], to = j + 1 + shifts[std::size_t(j) + 1];
        double sum = 0;
        bool any = false;
        for (int i = int(std::floor(from)) - 1; i <= int(std::ceil(to)) + 1; ++i) {
            const double overlap = std::min(to, double(i + 1)) - std::max(from, double(i));
            if (overlap <= 0)
                continue;
            if (i >= 0 && i < n) {
                sum += overlap * row[std::size_t(i)];
                any = true;
            } else if (!nanFill) {
                sum += overlap * options.fill;
            }
        }
        out[std::size_t(j)] = double(any ? asSample<T>(sum) : asSample<T>(options.fill));
    }
    return out;
}

template <class T> std::vector<double> testRow() {
    std::vector<double> row(Width);
    for (int i = 0; i < Width; ++i)
        row[std::size_t(i)] = std::is_same_v<T, std::uint8_t> ? (37 * i) % 256
                              : std::is_same_v<T, std::int32_t>
                                  ? -400000 + 23457 * i
                                  : (60000 - 1501 * i) % 65536 + 0.25 * i;
    // The top of the range, where a stretched pixel must clamp.
    row[10] = row[11] = row[12] =
        double(std::numeric_limits<T>::max() > 1e9 ? 1e9 : std::numeric_limits<T>::max());
    return row;
}

template <class T>
void checkAgainstDefinition(const std::vector<double>& shifts, ShiftOptions options) {
    const std::vector<double> values = testRow<T>();
    std::vector<T> in(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        in[i] = T(values[i]);
    const std::vector<double> exact(in.begin(), in.end());
    std::vector<T> out(in.size(), T(99));
    remapRow<T>(in, out, shifts, options);
    const std::vector<double> expected = expectedRemap<T>(exact, shifts, options);
    for (int j = 0; j < Width; ++j) {
        const double got = double(out[std::size_t(j)]);
        const double want = expected[std::size_t(j)];
        if (std::isnan(want)) {
            QVERIFY2(std::isnan(got), qPrintable(QStringLiteral("column %1").arg(j)));
            continue;
        }
        // Weights in single precision: a count either way at a half.
        const double tolerance = std::is_floating_point_v<T> ? 1e-5 * std::abs(want) + 1e-3 : 1;
        QVERIFY2(std::abs(got - want) <= tolerance,
                 qPrintable(QStringLiteral("%1-byte samples, column %2: %3, expected %4")
                                .arg(sizeof(T))
                                .arg(j)
                                .arg(got)
                                .arg(want)));
    }
}

// A field calibration for frames Width x height: s(x, y) = f(x, y).
Calibration fieldOf(int width, int height, int orderX, int orderY,
                    std::vector<double> coefficients) {
    Calibration c;
    c.width = width;
    c.height = height;
    LegendreSurface field;
    field.orderX = orderX;
    field.orderY = orderY;
    field.domainX = {0, double(width - 1)};
    field.domainY = {0, double(height - 1)};
    field.coefficients = std::move(coefficients);
    c.field = field;
    c.zeroRule = ZeroRule::None;
    c.origin.kind = CalibrationOrigin::Kind::Lines;
    return c;
}

template <class T> Frame randomFrame(int width, int height, unsigned seed) {
    Frame frame(width, height, sampleTypeOf<T>());
    std::mt19937 generator(seed);
    for (T& sample : frame.samples<T>()) {
        if constexpr (std::is_floating_point_v<T>)
            sample = T(generator() % 100000) / T(7);
        else
            sample = T(generator() & std::numeric_limits<T>::max());
    }
    return frame;
}

template <class T> void compareConstantRows(ShiftKind kind) {
    // Orders 0 in x: the shift of every row is one number, a Legendre
    // polynomial of the height.
    const Calibration field = fieldOf(301, 64, 0, 3, {2.25, -3.1, 0.8, 0.37});
    const ShiftGrid grid(field, 301);
    const Frame frame = randomFrame<T>(301, 64, 7);
    const Frame remapped = remappedFrame(frame, grid, {kind, 3});
    std::vector<double> byRow(64), edges(302);
    for (int r = 0; r < 64; ++r) {
        grid.edgeShifts(r, edges);
        byRow[std::size_t(r)] = edges.front();
    }
    const Frame shifted = shiftedFrame(frame, byRow, {kind, 3});
    QVERIFY2(std::ranges::equal(remapped.bytes(), shifted.bytes()),
             qPrintable(QStringLiteral("%1-byte samples").arg(sizeof(T))));
}

// Fields of frames FieldWidth wide (more than one stretch of the fast sums,
// not a multiple of their vector groups) whose rows the remapper takes by
// the fast sums of their shifts, each pushing on one of its limits.
constexpr int FieldWidth = 1203, FieldHeight = 12;

Calibration namedField(const QString& name) {
    // s(u, t) = sum c[k][j] Pj(u) Pk(t), (orderX + 1) terms a row.
    if (name == "gentle sag")
        return fieldOf(FieldWidth, FieldHeight, 2, 1, {0.4, 1.1, 2.6, 0.3, -0.2, 0.9});
    if (name == "steep, beyond both ends")
        return fieldOf(FieldWidth, FieldHeight, 1, 1, {3, 90, 1, 25});
    if (name == "far beyond the row")
        return fieldOf(FieldWidth, FieldHeight, 1, 0, {700, 60});
    if (name == "stretching by whole pixels")
        return fieldOf(FieldWidth, FieldHeight, 2, 0, {0, 100, 30});
    if (name == "nearly folding")
        return fieldOf(FieldWidth, FieldHeight, 1, 0, {0, -500});
    if (name == "rounding steps on exact halves") {
        // s = 1025 / 6 + 512 / 3 u = (x + 0.5) / 3: every third centre's
        // shift is a whole number and a half (to the last bit or so), where
        // whole-pixel rounding steps.
        Calibration halves = fieldOf(FieldWidth, FieldHeight, 1, 0, {1025.0 / 6, 512.0 / 3});
        halves.field->domainX = {0, 1024};
        return halves;
    }
    if (name == "high orders") {
        std::vector<double> c(11 * 2, 0.0);
        for (int j = 0; j <= 10; ++j) {
            c[std::size_t(j)] = 0.7 / (j + 1);
            c[std::size_t(11 + j)] = (j % 2 ? -0.3 : 0.25) / (j + 1);
        }
        return fieldOf(FieldWidth, FieldHeight, 10, 1, c);
    }
    Calibration held = fieldOf(FieldWidth, FieldHeight, 2, 1, {1.5, 4, -3, 0.5, 2, 1});
    held.extrapolation = Extrapolation::Hold;
    held.measuredColumns = ColumnSpan{230.5, 901};
    return held;
}

const char* const FieldNames[] = {"gentle sag",         "steep, beyond both ends",
                                  "far beyond the row", "stretching by whole pixels",
                                  "nearly folding",     "rounding steps on exact halves",
                                  "high orders",        "held beyond the measured columns"};

// Every row of `frame` remapped from the grid's exact sums of its shifts.
template <class T>
Frame exactlyRemapped(const Frame& frame, const ShiftGrid& grid, ShiftOptions options) {
    Frame out(frame.width(), frame.height(), frame.type());
    std::vector<double> shifts(std::size_t(grid.bins()) + 1);
    for (int r = 0; r < frame.height(); ++r) {
        if (options.kind == ShiftKind::Whole)
            grid.centreShifts(r, std::span(shifts).first(std::size_t(grid.bins())));
        else
            grid.edgeShifts(r, shifts);
        const std::span<const double> used = std::span<const double>(shifts).first(
            std::size_t(grid.bins()) + (options.kind == ShiftKind::Linear ? 1 : 0));
        remapRow<T>(frame.row<T>(r), out.row<T>(r), used, options);
    }
    return out;
}

template <class T> void compareWithExactSums(const Calibration& field, ShiftOptions options) {
    const ShiftGrid grid(field, FieldWidth);
    const Frame frame = randomFrame<T>(FieldWidth, FieldHeight, 11);
    const Frame fast = remappedFrame(frame, grid, options);
    const Frame exact = exactlyRemapped<T>(frame, grid, options);
    for (int r = 0; r < FieldHeight; ++r)
        for (int x = 0; x < FieldWidth; ++x) {
            const double got = fast.row<T>(r)[std::size_t(x)];
            const double want = exact.row<T>(r)[std::size_t(x)];
            // Whole pixels are moved, never changed; a linear remap weighs
            // in single precision, a count either way at a half.
            const double tolerance = options.kind == ShiftKind::Whole ? 0 : 1;
            QVERIFY2(std::abs(got - want) <= tolerance,
                     qPrintable(QStringLiteral("%1-byte samples, row %2, column %3: %4, exactly %5")
                                    .arg(sizeof(T))
                                    .arg(r)
                                    .arg(x)
                                    .arg(got)
                                    .arg(want)));
        }
}

} // namespace

class RowRemapTest : public QObject {
    Q_OBJECT
private slots:
    void remapMatchesItsDefinition_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<double>("fill");
        for (int kind : {int(ShiftKind::Whole), int(ShiftKind::Linear)})
            for (const char* pattern :
                 {"ramp across whole columns", "compressing to the right", "sag", "stretching",
                  "nearly folding", "beyond the ends", "one step"})
                for (double fill : {0.0, 7.0})
                    QTest::addRow("%s, %s, fill %g", kind ? "linear" : "whole", pattern, fill)
                        << kind << QString::fromLatin1(pattern) << fill;
    }
    // Every sample type against the slow definition: the shares of the
    // source pixels under each output pixel where the whole part of the
    // shift steps, the ends, clamping where a stretched pixel gathers more
    // than the type holds, and rounding pixel by pixel for whole shifts.
    void remapMatchesItsDefinition() {
        QFETCH(int, kind);
        QFETCH(QString, pattern);
        QFETCH(double, fill);
        const std::map<QString, std::function<double(double)>> patterns = {
            {"ramp across whole columns", [](double x) { return 0.3 + 2.6 * x / Width; }},
            {"compressing to the right", [](double x) { return 2.5 - 3.7 * x / Width; }},
            {"sag", [](double x) { return 1.8 * std::pow(2 * x / Width - 1, 2) - 0.6; }},
            {"stretching", [](double x) { return -4 + 1.5 * x; }},
            {"nearly folding", [](double x) { return 20 - 0.93 * x; }},
            {"beyond the ends", [](double x) { return x < 20 ? -45 + x : 44 + 0.1 * x; }},
            {"one step", [](double x) { return x < 17 ? 1.25 : 1.75; }},
        };
        const auto& f = patterns.at(pattern);
        // Edges at column j - 0.5, centres at j.
        std::vector<double> edges(Width + 1), centres(Width);
        for (int j = 0; j <= Width; ++j)
            edges[std::size_t(j)] = f(j - 0.5);
        for (int j = 0; j < Width; ++j)
            centres[std::size_t(j)] = f(j);
        const ShiftOptions options{ShiftKind(kind), fill};
        const std::vector<double>& shifts = kind == int(ShiftKind::Whole) ? centres : edges;
        checkAgainstDefinition<std::uint8_t>(shifts, options);
        checkAgainstDefinition<std::uint16_t>(shifts, options);
        checkAgainstDefinition<std::int32_t>(shifts, options);
        checkAgainstDefinition<std::uint32_t>(shifts, options);
        checkAgainstDefinition<float>(shifts, options);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        checkAgainstDefinition<float>(shifts, {ShiftKind(kind), nan});
    }

    // A row whose shift is the same at every column takes today's path, so
    // it comes out byte for byte as a row calibration moves it.
    void constantRowsGiveTodaysBytes() {
        for (ShiftKind kind : {ShiftKind::Whole, ShiftKind::Linear}) {
            compareConstantRows<std::uint8_t>(kind);
            compareConstantRows<std::uint16_t>(kind);
            compareConstantRows<std::int32_t>(kind);
            compareConstantRows<std::uint32_t>(kind);
            compareConstantRows<float>(kind);
        }
    }

    void remapperMatchesExactShifts_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("fill");
        for (const char* name : FieldNames)
            for (int kind : {int(ShiftKind::Whole), int(ShiftKind::Linear)})
                QTest::addRow("%s, %s", name, kind ? "linear" : "whole")
                    << QString::fromLatin1(name) << kind << (kind ? 5.0 : 0.0);
    }
    // Rows of 8- and 16-bit samples of a field take the fast sums of their
    // shifts and the vector groups (where the processor has them): against
    // the same rows remapped from the exact sums, whole remaps give the
    // same bytes and linear ones the same counts within rounding, at the
    // ends of the row, where the whole part steps, where a pixel stretches
    // over several, near a fold and where the shift is held.
    void remapperMatchesExactShifts() {
        QFETCH(QString, field);
        QFETCH(int, kind);
        QFETCH(double, fill);
        const Calibration calibration = namedField(field);
        QCOMPARE(fieldProblem(calibration), QString());
        const ShiftOptions options{ShiftKind(kind), fill};
        compareWithExactSums<std::uint8_t>(calibration, options);
        compareWithExactSums<std::uint16_t>(calibration, options);
    }

    // The fast sums of a row's shifts lie within 1e-6 px of the exact ones
    // at every edge and centre, for every field above and oversampled bins.
    void fastSumsAreWithinAMillionthOfAPixel() {
        for (const char* name : FieldNames) {
            const Calibration field = namedField(QString::fromLatin1(name));
            for (int k : {1, 3}) {
                const ShiftGrid grid(field, FieldWidth, k);
                FieldRowShifts shifts(grid);
                const int bins = grid.bins();
                std::vector<double> exact(std::size_t(bins) + 1);
                std::vector<float> positions(FieldRowShifts::LongestStretch + 1);
                for (int r = 0; r < FieldHeight; ++r) {
                    QCOMPARE(int(shifts.startRow(r).outcome),
                             int(FieldRowShifts::Outcome::Varying));
                    for (bool centres : {false, true}) {
                        const int count = centres ? bins : bins + 1;
                        if (centres)
                            grid.centreShifts(r, std::span(exact).first(std::size_t(bins)));
                        else
                            grid.edgeShifts(r, exact);
                        double worst = 0;
                        // A stretch whose shift moves too fast even at the
                        // shortest length leaves its row to the exact sums.
                        for (int from = 0, length = FieldRowShifts::LongestStretch;
                             from < count && length >= FieldRowShifts::ShortestStretch;) {
                            const int to = std::min(count - 1, from + length);
                            const std::optional<std::int32_t> base =
                                shifts.stretch(centres, 0.0, from, to, positions.data(), false);
                            if (!base) {
                                length /= 2;
                                continue;
                            }
                            for (int b = from; b <= to; ++b)
                                worst = std::max(worst, std::abs(double(*base) +
                                                                 positions[std::size_t(b - from)] -
                                                                 exact[std::size_t(b)]));
                            from = to + 1;
                        }
                        QVERIFY2(worst <= 1e-6,
                                 qPrintable(QStringLiteral("%1, %2 bins a column, row %3: %4 px")
                                                .arg(name)
                                                .arg(k)
                                                .arg(r)
                                                .arg(worst)));
                    }
                }
            }
        }
    }

    // The grid's shifts are the calibration's at the edges and centres of
    // the output columns, and of its bins when oversampled.
    void gridSamplesTheField() {
        const Calibration field =
            fieldOf(50, 20, 2, 2, {0.1, 0.5, -0.3, 1, 0.2, 0.1, -2, 0.4, 0.05});
        for (int k : {1, 4}) {
            const ShiftGrid grid(field, 50, k);
            QCOMPARE(grid.bins(), 50 * k);
            std::vector<double> edges(std::size_t(grid.bins()) + 1),
                centres(std::size_t(grid.bins()));
            for (int r : {0, 7, 19}) {
                grid.edgeShifts(r, edges);
                grid.centreShifts(r, centres);
                const double y = 19 - r;
                for (int b : {0, 1, 33, grid.bins() - 1}) {
                    QVERIFY(std::abs(edges[std::size_t(b)] -
                                     field.shiftAt(double(b) / k - 0.5, y)) < 1e-12);
                    QVERIFY(std::abs(centres[std::size_t(b)] -
                                     field.shiftAt((b + 0.5) / k - 0.5, y)) < 1e-12);
                }
                QVERIFY(std::abs(edges.back() - field.shiftAt(49.5, y)) < 1e-12);
            }
        }
    }

    // Three noise-free lines that bend differently across the frame (by
    // 3, 1.5 and 0 px), straightened by the field that describes them: every
    // line's centroid stays on one column in every row, and each row keeps
    // its sum.
    void fieldStraightensLinesThatBendDifferently() {
        constexpr int W = 200, H = 96;
        // s(u, y) = (1 - P1(u)) * 1.5 * (P2(t) - P2(0)): zero in the middle
        // row, a sag of 3 * 1.5 = 4.5 px at the left end, none at the right.
        const Calibration field = fieldOf(W, H, 1, 2, {0.75, -0.75, 0, 0, 1.5, -1.5});
        QCOMPARE(fieldProblem(field), QString());
        const double columns[] = {40.3, 100.0, 170.6};
        Frame frame(W, H, SampleType::Float32);
        for (int row = 0; row < H; ++row) {
            const double y = H - 1 - row;
            for (int x = 0; x < W; ++x) {
                double value = 0;
                for (double u : columns) {
                    const double centre = u + field.shiftAt(u, y);
                    const double d = (x - centre) / 1.8;
                    value += 1000 * std::exp(-d * d / 2);
                }
                frame.row<float>(row)[std::size_t(x)] = float(value);
            }
        }
        const Frame straight = remappedFrame(frame, ShiftGrid(field, W), {ShiftKind::Linear, 0});
        for (double u : columns) {
            for (int row = 0; row < H; ++row) {
                double sum = 0, moment = 0;
                for (int x = int(u) - 12; x <= int(u) + 12; ++x) {
                    sum += straight.row<float>(row)[std::size_t(x)];
                    moment += x * straight.row<float>(row)[std::size_t(x)];
                }
                // Pixel j covers [j, j + 1): its centre is at j + 0.5 in the
                // edge coordinates, column j in the calibration's.
                QVERIFY2(std::abs(moment / sum - u) < 0.03,
                         qPrintable(QStringLiteral("line at %1, row %2: %3")
                                        .arg(u)
                                        .arg(row)
                                        .arg(moment / sum)));
            }
        }
        for (int row = 0; row < H; ++row) {
            double before = 0, after = 0;
            for (int x = 0; x < W; ++x) {
                before += frame.row<float>(row)[std::size_t(x)];
                after += straight.row<float>(row)[std::size_t(x)];
            }
            QVERIFY2(std::abs(after - before) <= 1e-3 * before, qPrintable(QString::number(row)));
        }
    }
};

ROWSHIFT_TEST_MAIN(RowRemapTest)
#include "tst_rowremap.moc"
