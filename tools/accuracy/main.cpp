// Measures how well find recovers a known curvature, and writes the
// Markdown of docs/accuracy.md to the file named on the command line. Run
// it through bench/accuracy/make-accuracy.sh.
//
// Every frame is synthetic (tests/SyntheticCurvedFrames.h): a curved Gaussian
// line of a given width and peak count, a line a quarter as bright 15 px to
// its right with the same curvature, a flat background of 10 counts, Poisson
// noise from a fixed seed. find runs on it as "rowshift-cli find" does, and
// its result is compared with the truth the frame was made from. Exits 1
// after writing the page when find refused a frame or a target was missed.

#include "SyntheticCurvedFrames.h"
#include "find/ColumnSums.h"
#include "find/CurvatureFinder.h"
#include "find/TraceMeasure.h"
#include "io/AtomicFile.h"
#include "model/ShiftGrid.h"
#include "stats/ProfileStats.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <vector>

using namespace rowshift;

namespace {

constexpr int Width = 512;
constexpr int Height = 1024;
constexpr int Seeds = 4;
constexpr double Background = 10;
constexpr double SecondLineOffset = 15;
constexpr double SecondLineShare = 0.25;

// The true centre: a cubic bow of 32 px across the frame.
double trueCentre(double y) {
    const double t = (2 * y - (Height - 1)) / (Height - 1);
    return 220 + 24 * t * t + 8 * t * t * t;
}

// A strongly bent line on a tall frame: a cubic of 52 px over the height
// (x = 512 + 26 t³), steepest at the frame's ends, where the coarse shape's
// tilt and bow leave it by 10 px.
constexpr int BentWidth = 1024;
constexpr int BentHeight = 2048;
double bentCentre(double y) {
    const double t = (2 * y - (BentHeight - 1)) / (BentHeight - 1);
    return 512 + 26 * t * t * t;
}

struct Shape {
    int width = Width;
    int height = Height;
    double (*centre)(double) = trueCentre;
};
constexpr Shape Bowed{};
constexpr Shape Bent{BentWidth, BentHeight, bentCentre};

struct Case {
    double sigma = 1;
    double peak = 2000;
    int bin = 1;
    Shape shape = Bowed;
};

// One case, averaged over the seeds.
struct Outcome {
    double centreError = 0; // RMS of found minus true centre, px
    double shiftError = 0;  // the same with the mean difference taken off
    double largestMiss = 0; // the largest |found minus true centre| of any row and frame, px
    int framesAstray = 0;   // frames with a row found a pixel or more off the truth
    double measured = 0;    // share of the rows measured (in bands)
    double leftOut = 0;     // rows too weak to measure, per frame
    double rejected = 0;    // positions the robust fit rejected, per frame
    int fewestBinRows = 0, mostBinRows = 0; // the band heights used (find's choice when not given)
    double before = 0, foundWhole = 0, foundLinear = 0, trueWhole = 0, trueLinear = 0;
    int failures = 0;
    QString failure;
};

double fwhmAt(const std::vector<double>& sums, double column, double background) {
    const int n = int(sums.size());
    const int from = std::clamp(int(column) - 6, 0, n - 1);
    const int to = std::clamp(int(column) + 6, 0, n - 1);
    int peak = from;
    for (int j = from; j <= to; ++j)
        if (sums[std::size_t(j)] > sums[std::size_t(peak)])
            peak = j;
    return peakFwhm(sums, peak, background);
}

Outcome run(const Case& c) {
    const int width = c.shape.width, height = c.shape.height;
    const auto centre = c.shape.centre;
    Outcome outcome;
    int successes = 0;
    for (int seed = 1; seed <= Seeds; ++seed) {
        SyntheticFrameRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.background = Background;
        recipe.lines = {{c.peak, c.sigma, 0},
                        {c.peak * SecondLineShare, c.sigma, SecondLineOffset}};
        recipe.centre = centre;
        recipe.seed = std::uint32_t(seed);
        const Frame frame = syntheticCurvedFrame(recipe);
        FindOptions options;
        if (c.bin > 0)
            options.bin = c.bin;
        const FindResult result = findCurvature(frame, options);
        if (!result.ok()) {
            ++outcome.failures;
            outcome.failure = result.error;
            continue;
        }
        ++successes;
        const Calibration& calibration = result.calibration;
        std::vector<double> difference(height);
        double mean = 0, largest = 0;
        double trueMinimum = centre(0);
        for (int y = 0; y < height; ++y) {
            const double found =
                calibration.shiftAt(y) + calibration.line.intercept + calibration.zeroOffset;
            difference[std::size_t(y)] = found - centre(y);
            mean += difference[std::size_t(y)] / height;
            largest = std::max(largest, std::abs(difference[std::size_t(y)]));
            trueMinimum = std::min(trueMinimum, centre(y));
        }
        double centreSum = 0, shiftSum = 0;
        for (const double d : difference) {
            centreSum += d * d;
            shiftSum += (d - mean) * (d - mean);
        }
        outcome.centreError += std::sqrt(centreSum / height) / Seeds;
        outcome.largestMiss = std::max(outcome.largestMiss, largest);
        outcome.framesAstray += largest >= 1 ? 1 : 0;
        outcome.shiftError += std::sqrt(shiftSum / height) / Seeds;
        int weakRows = 0;
        for (const SampleRange& weak : result.report.weakRows)
            weakRows += weak.size();
        outcome.measured += (height - weakRows) / double(height);
        outcome.leftOut += weakRows;
        outcome.rejected +=
            double(std::count_if(result.report.trace.begin(), result.report.trace.end(),
                                 [](const TracePoint& p) { return !p.used; }));
        const int bin = result.report.bin;
        outcome.fewestBinRows = successes == 1 ? bin : std::min(outcome.fewestBinRows, bin);
        outcome.mostBinRows = std::max(outcome.mostBinRows, bin);

        std::vector<double> trueShifts(height);
        for (int r = 0; r < height; ++r)
            trueShifts[std::size_t(r)] = centre(height - 1 - r) - trueMinimum;
        const auto whole = correctedColumnSums(frame, 0, height, trueShifts, ShiftKind::Whole);
        const auto linear = correctedColumnSums(frame, 0, height, trueShifts, ShiftKind::Linear);
        const double background = medianOf(result.report.columnSumBefore);
        outcome.trueWhole += fwhmAt(whole, trueMinimum, background);
        outcome.trueLinear += fwhmAt(linear, trueMinimum, background);
        outcome.before += result.report.fwhm.before;
        outcome.foundWhole += result.report.fwhm.whole;
        outcome.foundLinear += result.report.fwhm.linear;
    }
    if (successes > 0) {
        const double scale = double(Seeds) / successes;
        outcome.centreError *= scale;
        outcome.shiftError *= scale;
        for (double* value :
             {&outcome.measured, &outcome.leftOut, &outcome.rejected, &outcome.before,
              &outcome.foundWhole, &outcome.foundLinear, &outcome.trueWhole, &outcome.trueLinear})
            *value /= successes;
    }
    return outcome;
}

QString fixed(double value, int decimals) {
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("–");
}

QString verdict(bool met) {
    return met ? QStringLiteral("met") : QStringLiteral("**missed**");
}

QString percent(double found, double truth) {
    return fixed(100 * (found / truth - 1), 1) + QStringLiteral(" %");
}

// One row's position measured by the weighted centroid find uses, and by a
// plain centroid over a window of +-3 sigma moved onto its own result
// until it stops moving: the root mean square error of each over many rows
// with random centres.
struct CentroidErrors {
    double weighted = 0;
    double plain = 0;
};

CentroidErrors centroidErrors(double sigma, double peak) {
    constexpr int Rows = 4000;
    constexpr int Size = 41;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> where(18, 22);
    double weightedSum = 0, plainSum = 0;
    std::vector<double> profile(Size);
    for (int i = 0; i < Rows; ++i) {
        const double centre = where(random);
        const double flux = peak * sigma * std::sqrt(2 * M_PI);
        for (int j = 0; j < Size; ++j)
            profile[std::size_t(j)] = double(std::poisson_distribution<long>(
                Background + flux * pixelShare(j, centre, sigma))(random));
        const double background = medianOf(profile);
        for (double& value : profile)
            value -= background;
        int start = 0;
        for (int j = 0; j < Size; ++j)
            if (profile[std::size_t(j)] > profile[std::size_t(start)])
                start = j;
        const auto weighted = weightedCentroid(
            profile, start, std::max(sigma * std::sqrt(1 + 1 / (12 * sigma * sigma)), 1.0));
        weightedSum += std::pow(weighted.value_or(start) - centre, 2);
        double x = start;
        for (int step = 0; step < 50; ++step) {
            double moment = 0, weight = 0;
            for (int j = std::max(0, int(std::ceil(x - 3 * sigma)));
                 j <= std::min(Size - 1, int(std::floor(x + 3 * sigma))); ++j) {
                moment += profile[std::size_t(j)] * j;
                weight += profile[std::size_t(j)];
            }
            const double next = weight > 0 ? std::clamp(moment / weight, 0.0, Size - 1.0) : x;
            if (std::abs(next - x) < 1e-5)
                break;
            x = next;
        }
        plainSum += std::pow(x - centre, 2);
    }
    return {std::sqrt(weightedSum / Rows), std::sqrt(plainSum / Rows)};
}

QString centroidComparison() {
    QString text = QStringLiteral(
        "\n"
        "## How the position is measured, and why so\n"
        "\n"
        "First the line's coarse shape (a tilt and a bow) is found over the whole frame at "
        "once: the rows summed into 32 bands, and the shape whose shifts of those bands make "
        "the sharpest peak of their sum kept. Then each band's rows are summed over a few "
        "dozen columns around where that shape (and, in a second pass, the first fit) expects "
        "the line, the median of those columns "
        "is taken off as the local background, and the centre is found by a Gaussian-weighted "
        "centroid whose weight is about as wide as the line (σ at least 1 px), moved to the "
        "centroid until it stops moving. At convergence the weight is symmetric about the "
        "centre, so a symmetric line is placed without bias whatever background is left. "
        "Beside a plain centroid over ±3 σ (also moved onto its own result), on single rows "
        "with random centres, the same background and Poisson noise (root mean square error "
        "of one row's position, px):\n"
        "\n"
        "| σ (px) | counts | weighted centroid | plain centroid |\n"
        "|---|---|---|---|\n");
    // The largest relative difference at 200 counts and more, and at 20
    // counts how much smaller the weighted centroid's error is for each
    // sigma of 1 px and more: the sentences below say only what these show.
    double largestHighDifference = 0;
    QStringList lowCounts;
    bool weightedAlwaysAheadAtLow = true, weightedEverAhead = false, plainEverAhead = false;
    for (const double sigma : {0.6, 1.0, 2.0})
        for (const double peak : {20.0, 200.0, 2000.0}) {
            const CentroidErrors errors = centroidErrors(sigma, peak);
            text += QStringLiteral("| %1 | %2 | %3 | %4 |\n")
                        .arg(sigma)
                        .arg(peak)
                        .arg(fixed(errors.weighted, 3), fixed(errors.plain, 3));
            weightedEverAhead = weightedEverAhead || errors.weighted < errors.plain;
            plainEverAhead = plainEverAhead || errors.plain < errors.weighted;
            if (peak >= 200) {
                largestHighDifference =
                    std::max(largestHighDifference, std::abs(errors.weighted - errors.plain) /
                                                        std::min(errors.weighted, errors.plain));
            } else if (sigma >= 1) {
                weightedAlwaysAheadAtLow =
                    weightedAlwaysAheadAtLow && errors.weighted < errors.plain;
                lowCounts << QStringLiteral("%1 % for σ = %2 px")
                                 .arg(fixed(100 * (1 - errors.weighted / errors.plain), 0))
                                 .arg(sigma);
            }
        }
    text += QStringLiteral("\nAt 200 and 2000 counts the two differ by at most %1 %. At 20 "
                           "counts the weighted centroid's error is smaller than the plain "
                           "one's by %2%3.")
                .arg(fixed(100 * largestHighDifference, 0), lowCounts.join(QStringLiteral(", ")),
                     weightedAlwaysAheadAtLow ? QString()
                                              : QStringLiteral(" (a negative figure: larger)"));
    if (weightedAlwaysAheadAtLow)
        text += QStringLiteral(" There the weight keeps the noise of samples far from the "
                               "centre out of the estimate.");
    text += QStringLiteral(
        " Where both errors come near a pixel or beyond, a single row does not show the line "
        "reliably (the errors are those of noise peaks): `find` leaves such rows out by their "
        "signal-to-noise ratio, and bands of rows (`--bin`) are the remedy, as above.");
    if (weightedEverAhead && plainEverAhead)
        text += QStringLiteral(" Neither method is ahead everywhere");
    else
        text += weightedEverAhead ? QStringLiteral(" The weighted centroid is ahead everywhere")
                                  : QStringLiteral(" The plain centroid is ahead everywhere");
    text += weightedAlwaysAheadAtLow
                ? QStringLiteral("; `find` uses the weighted one, which is ahead at low counts, "
                                 "where it matters.\n\n")
                : QStringLiteral("; `find` uses the weighted one for its lack of bias whatever "
                                 "background is left.\n\n");
    text += QStringLiteral(
        "The positions are then fitted by a Legendre polynomial over the measured heights, "
        "with outliers (beyond 3.5 robust sigmas) rejected round by round and the order "
        "chosen by five-fold cross-validation (the lowest order whose held-out error is within "
        "one standard error of the best), so the curve draws on every measured row rather than "
        "on any one of them. On thousands of positions AICc keeps finding significant wiggles "
        "in noise that is not independent from row to row; the held-out error does not reward "
        "them.\n");
    return text;
}

// A frame find refused: the case's figures are then means over fewer frames.
void noteRefusals(QStringList& failures, const Case& c, const Outcome& o) {
    if (o.failures > 0)
        failures << QStringLiteral("%1 × %2 frames, σ %3, %4 counts, bin %5: find refused %6 of "
                                   "%7 frames: %8")
                        .arg(c.shape.width)
                        .arg(c.shape.height)
                        .arg(c.sigma)
                        .arg(c.peak)
                        .arg(c.bin > 0 ? QString::number(c.bin) : QStringLiteral("auto"))
                        .arg(o.failures)
                        .arg(Seeds)
                        .arg(o.failure);
}

// The band height a case was measured with: given, or find's own choice
// (the range it chose over the frames).
QString binText(const Case& c, const Outcome& o) {
    if (c.bin > 0)
        return QString::number(c.bin);
    if (o.failures == Seeds)
        return QStringLiteral("auto");
    return o.fewestBinRows == o.mostBinRows
               ? QStringLiteral("auto (%1)").arg(o.fewestBinRows)
               : QStringLiteral("auto (%1–%2)").arg(o.fewestBinRows).arg(o.mostBinRows);
}

// The section on a line bent as a cubic far beyond the coarse shape, with
// its two targets; a missed one is added to failures.
QString bentLineSection(QStringList& failures) {
    QString text =
        QStringLiteral(
            "\n"
            "## Strongly bent lines\n"
            "\n"
            "A line bent as a cubic is steepest at the frame's ends, where a coarse tilt and bow "
            "leave it farthest: the trace must follow the line itself there. Frames of %1 × %2 "
            "pixels, σ = 1 px, the line at x = 512 + 26 t³ (52 px over the height, the best tilt "
            "up to 10 px off it at the ends), the second line, background and noise as above. "
            "`find` runs with its default options, and at 20 counts also with bands of 8 rows; "
            "bin \"auto\" is its own choice (the band heights it chose in brackets). Each figure "
            "is the mean over %3 frames.\n"
            "\n"
            "- **rows measured**: the share of the rows whose band the line was measured in.\n"
            "- **rows left out**: the rows whose band had too little signal to measure, per "
            "frame; **rejected**: the measured positions the robust fit left out as outliers, "
            "per frame.\n"
            "- **largest miss**: the largest |found − true centre| of any row of any frame, with "
            "the number of frames that miss by a pixel or more.\n"
            "\n"
            "| counts | bin | rows measured | centre error (px) | shift error (px) | rows left "
            "out | rejected | largest miss (px) |\n"
            "|---|---|---|---|---|---|---|---|\n")
            .arg(BentWidth)
            .arg(BentHeight)
            .arg(Seeds);
    double bentHigh = 0, bentLow = 0;
    QStringList astray;
    for (const Case& c : {Case{1, 2000, 0, Bent}, Case{1, 200, 0, Bent}, Case{1, 20, 0, Bent},
                          Case{1, 20, 8, Bent}}) {
        const Outcome o = run(c);
        std::fprintf(stderr, "bent, counts %.0f bin %d: centre %.4f shift %.4f\n", c.peak, c.bin,
                     o.centreError, o.shiftError);
        noteRefusals(failures, c, o);
        const QString bin = binText(c, o);
        // The two cases with a target: 2000 counts as find chooses, 20 in bands of 8 rows.
        double* const target =
            c.peak >= 2000 ? &bentHigh : (c.peak <= 20 && c.bin == 8 ? &bentLow : nullptr);
        if (target)
            *target = o.failures == Seeds ? HUGE_VAL : o.centreError;
        if (o.failures == Seeds) {
            text += QStringLiteral("| %1 | %2 | refused: %3 | | | | | |\n")
                        .arg(c.peak)
                        .arg(bin, o.failure);
            continue;
        }
        text += QStringLiteral("| %1 | %2 | %3 % | %4 | %5 | %6 | %7 | %8 (%9 of %10) |\n")
                    .arg(c.peak)
                    .arg(bin, fixed(100 * o.measured, 1), fixed(o.centreError, 3),
                         fixed(o.shiftError, 3), fixed(o.leftOut, 0), fixed(o.rejected, 1),
                         fixed(o.largestMiss, 2))
                    .arg(o.framesAstray)
                    .arg(Seeds - o.failures);
        if (o.framesAstray > 0)
            astray << QStringLiteral("%1 of %2 frames at %3 counts (bin %4), rows up to %5 px "
                                     "off")
                          .arg(o.framesAstray)
                          .arg(Seeds - o.failures)
                          .arg(c.peak)
                          .arg(bin, fixed(o.largestMiss, 1));
    }
    text += QStringLiteral("\nAgainst the targets: the centre error at 2000 counts is %1 px "
                           "(target ≤ 0.01 px: %3); at 20 counts in bands of 8 rows, %2 px "
                           "(target ≤ 0.05 px: %4).")
                .arg(fixed(bentHigh, 3), fixed(bentLow, 3), verdict(bentHigh <= 0.01),
                     verdict(bentLow <= 0.05));
    // A miss of a pixel or more is no noise at these counts: the trace
    // left the line there. No target covers it, but the page says so.
    if (!astray.isEmpty())
        text += QStringLiteral(" The trace left the line in %1: a miss that size is no noise, "
                               "but the position of something else.")
                    .arg(astray.join(QStringLiteral("; ")));
    text += QStringLiteral("\n");
    if (!(bentHigh <= 0.01))
        failures << QStringLiteral("bent line: centre error at 2000 counts %1 px, over 0.01 px")
                        .arg(fixed(bentHigh, 3));
    if (!(bentLow <= 0.05))
        failures << QStringLiteral(
                        "bent line: centre error at 20 counts in bands of 8 rows %1 px, over "
                        "0.05 px")
                        .arg(fixed(bentLow, 3));
    return text;
}

// Lines that bend differently across the field: 8 lines over a 1024 × 1024
// frame, each bowed as a parabola over the height whose sag depends on the
// line's column.
constexpr int FieldSize = 1024;
constexpr int FieldLines = 8;
constexpr int FieldSeeds = 2;

struct FieldCase {
    const char* name;
    double (*sag)(double column); // px, of the line at this column
    double peak;
};

double sagRising(double u) {
    return 10 * u / FieldSize; // 0 to 10 px from left to right
}
double sagValley(double u) {
    return 10 * std::pow(2 * u / FieldSize - 1, 2); // 10 px at both edges, none in the middle
}

double fieldPath(const FieldCase& c, double u, double y) {
    const double middle = (FieldSize - 1) / 2.0;
    return u + c.sag(u) * std::pow((y - middle) / middle, 2);
}

struct FieldOutcome {
    int fields = 0;           // frames find gave a field
    double error = 0;         // RMS over every line and row of found minus true course, px
    double worstWidth = 0;    // the largest found / true FWHM - 1 of any line
    double worstRowsWidth = 0; // the same with one curve for all (--model rows)
    int refused = 0;
    QString failure;
};

// The FWHM of every line of `frame` after the correction `byRow(line)` gives
// each row, measured at the line's column.
FieldOutcome runField(const FieldCase& c) {
    FieldOutcome outcome;
    const double middle = (FieldSize - 1) / 2.0;
    std::vector<double> columns;
    for (int k = 0; k < FieldLines; ++k)
        columns.push_back(80 + k * (FieldSize - 160) / (FieldLines - 1.0));
    for (int seed = 1; seed <= FieldSeeds; ++seed) {
        SyntheticFrameRecipe recipe;
        recipe.width = FieldSize;
        recipe.height = FieldSize;
        recipe.background = Background;
        recipe.lines.clear();
        for (double u : columns)
            recipe.lines.push_back({c.peak, 1.2, 0, [&c, u](double y) {
                                        return fieldPath(c, u, y);
                                    }});
        recipe.seed = std::uint32_t(seed);
        const Frame frame = syntheticCurvedFrame(recipe);
        const FindResult result = findCurvature(frame, {});
        FindOptions rowsOnly;
        rowsOnly.model = FindModel::Rows;
        const FindResult single = findCurvature(frame, rowsOnly);
        if (!result.ok() || !single.ok()) {
            ++outcome.refused;
            outcome.failure = result.ok() ? single.error : result.error;
            continue;
        }
        const Calibration& found = result.calibration;
        outcome.fields += found.variesAlongRows() ? 1 : 0;
        double squares = 0;
        for (double u : columns)
            for (int y = 0; y < FieldSize; ++y) {
                const double at = found.variesAlongRows()
                                      ? u + found.shiftAt(u, y)
                                      : u + found.shiftAt(y) - found.shiftAt(middle);
                squares += std::pow(at - fieldPath(c, u, y), 2);
            }
        outcome.error += std::sqrt(squares / (FieldLines * FieldSize)) / FieldSeeds;
        const double background = medianOf(result.report.columnSumBefore);
        const auto foundSums = correctedColumnSums(frame, 0, FieldSize,
                                                   ShiftGrid(found, FieldSize), ShiftKind::Whole);
        const auto rowsSums =
            correctedColumnSums(frame, 0, FieldSize, single.calibration.shiftsByPixelRow(FieldSize),
                                ShiftKind::Whole);
        const double rowsOffset = single.calibration.shiftAt(middle);
        for (double u : columns) {
            std::vector<double> own(FieldSize);
            for (int r = 0; r < FieldSize; ++r)
                own[std::size_t(r)] = fieldPath(c, u, FieldSize - 1 - r) - u;
            const auto ownSums = correctedColumnSums(frame, 0, FieldSize, own, ShiftKind::Whole);
            const double truth = fwhmAt(ownSums, u, background);
            const double withField =
                fwhmAt(foundSums, found.variesAlongRows() ? u : u - rowsOffset, background);
            const double withRows = fwhmAt(rowsSums, u - rowsOffset, background);
            outcome.worstWidth = std::max(outcome.worstWidth, withField / truth - 1);
            outcome.worstRowsWidth = std::max(outcome.worstRowsWidth, withRows / truth - 1);
        }
    }
    const int measured = FieldSeeds - outcome.refused;
    if (measured > 0)
        outcome.error *= double(FieldSeeds) / measured;
    return outcome;
}

// The section on lines that bend differently across the field, with its
// targets; a missed one is added to failures.
QString fieldSection(QStringList& failures) {
    QString text =
        QStringLiteral(
            "\n"
            "## Lines that bend differently across the field\n"
            "\n"
            "Frames of %1 × %1 pixels with %2 lines (σ = 1.2 px) spread from column 80 to %3, "
            "each bowed as a parabola over the height, x = u + sag(u) t² (t from −1 to 1), with "
            "a sag that depends on the line's column u: rising from 0 to 10 px from left to "
            "right, or 10 px at both edges and none in the middle. Background and noise as "
            "above; %4 frames each. `find` runs with its default options (`--model auto`): "
            "**field** is how many frames it gave a shift s(x, y); **error** is the RMS over "
            "every line and row of where the correction puts each line against its true "
            "course; **widest line** is the largest excess of a line's FWHM after the found "
            "correction (whole pixels) over the same line straightened by its own true curve, "
            "and beside it the same for one curve for every column (`--model rows`).\n"
            "\n"
            "| sag across the field | counts | field | error (px) | widest line | one curve: "
            "widest line |\n"
            "|---|---|---|---|---|---|\n")
            .arg(FieldSize)
            .arg(FieldLines)
            .arg(FieldSize - 80)
            .arg(FieldSeeds);
    double worstError = 0, worstWidth = 0;
    for (const FieldCase& c :
         {FieldCase{"rising, 0–10 px", sagRising, 2000}, FieldCase{"rising, 0–10 px", sagRising, 200},
          FieldCase{"rising, 0–10 px", sagRising, 20}, FieldCase{"valley, 10–0–10 px", sagValley, 2000},
          FieldCase{"valley, 10–0–10 px", sagValley, 200}}) {
        const FieldOutcome o = runField(c);
        std::fprintf(stderr, "field %s, counts %.0f: error %.4f widest %+.3f\n", c.name, c.peak,
                     o.error, o.worstWidth);
        if (o.refused == FieldSeeds) {
            text += QStringLiteral("| %1 | %2 | refused: %3 | | | |\n")
                        .arg(QString::fromUtf8(c.name))
                        .arg(c.peak)
                        .arg(o.failure);
            failures << QStringLiteral("field, %1 counts: find refused: %2")
                            .arg(c.peak)
                            .arg(o.failure);
            continue;
        }
        text += QStringLiteral("| %1 | %2 | %3 of %4 | %5 | %6 % | %7 % |\n")
                    .arg(QString::fromUtf8(c.name))
                    .arg(c.peak)
                    .arg(o.fields)
                    .arg(FieldSeeds - o.refused)
                    .arg(fixed(o.error, 3), fixed(100 * o.worstWidth, 1),
                         fixed(100 * o.worstRowsWidth, 1));
        if (c.peak >= 2000)
            worstError = std::max(worstError, o.error);
        if (c.peak >= 200)
            worstWidth = std::max(worstWidth, o.worstWidth);
    }
    text += QStringLiteral("\nAgainst the targets: the largest error at 2000 counts is %1 px "
                           "(target ≤ 0.05 px: %2); at 200 and 2000 counts every line comes out "
                           "within %3 % of its width straightened by its true curve (target "
                           "3 %: %4).\n")
                .arg(fixed(worstError, 3), verdict(worstError <= 0.05),
                     fixed(100 * worstWidth, 1), verdict(worstWidth <= 0.03));
    if (!(worstError <= 0.05))
        failures << QStringLiteral("field: error at 2000 counts %1 px, over 0.05 px")
                        .arg(fixed(worstError, 3));
    if (!(worstWidth <= 0.03))
        failures << QStringLiteral("field: a line %1 % wider than with its true curve, over 3 %")
                        .arg(fixed(100 * worstWidth, 1));
    return text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: rowshift-accuracy OUTPUT.md\n");
        return 2;
    }
    QString text;
    text +=
        QStringLiteral(
            "# How accurate `find` is\n"
            "\n"
            "<!-- Written by bench/accuracy/make-accuracy.sh (tools/accuracy); do not edit by "
            "hand. "
            "-->\n"
            "\n"
            "Every figure below comes from synthetic frames whose true curvature is known, made "
            "and "
            "measured by `tools/accuracy` (run `bench/accuracy/make-accuracy.sh` to remake this "
            "page). Each frame is %1 × %2 pixels (uint16): a curved Gaussian line of standard "
            "deviation σ, integrated over each pixel, whose centre bows by 32 px over the height "
            "(x = 220 + 24 t² + 8 t³, t from −1 at the bottom row to 1 at the top), a second line "
            "%3 as bright %4 px to its right with the same curvature, a flat background of %5 "
            "counts, and Poisson noise on every pixel. \"Counts\" is the main line's peak count "
            "per "
            "row. Each figure is the mean over %6 frames with different noise.\n"
            "\n"
            "- **centre error**: the root mean square over all rows of the found centre "
            "(the shift plus the column the line is straightened onto) minus the true centre.\n"
            "- **shift error**: the same with the mean difference taken off: a common offset only "
            "moves the straightened line sideways, so this is the error that bends it.\n"
            "- **FWHM**: of the main peak of the column sum over all rows, uncorrected, and after "
            "correcting with whole-pixel (`whole`) or exact real shifts (`linear`), using the "
            "found shifts and, for comparison, the true ones.\n"
            "\n")
            .arg(Width)
            .arg(Height)
            .arg(SecondLineShare == 0.25 ? QStringLiteral("a quarter")
                                         : QString::number(SecondLineShare))
            .arg(SecondLineOffset)
            .arg(Background)
            .arg(Seeds);

    text += QStringLiteral(
        "## Shift accuracy and sharpness\n"
        "\n"
        "| σ (px) | counts | bin | rows measured | centre error (px) | shift error (px) | "
        "FWHM uncorrected | whole: found / true | linear: found / true | found vs true: whole, "
        "linear |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    const std::vector<Case> cases = {
        {0.6, 20, 16}, {0.6, 200, 1}, {0.6, 2000, 1}, {1, 20, 16},  {1, 200, 1},
        {1, 2000, 1},  {2, 20, 16},   {2, 200, 1},    {2, 2000, 1},
    };
    std::map<double, std::pair<double, double>> sharpness; // sigma: true whole, linear FWHM
    // What the page shows but must not pass for a result: a frame find
    // refused (the figures are then means over fewer frames) and a missed
    // target. The page is written all the same; the run then fails.
    QStringList failures;
    double worstHigh = 0, worstLow = 0, worstFwhm = 0;
    for (const Case& c : cases) {
        const Outcome o = run(c);
        std::fprintf(stderr, "sigma %.1f counts %.0f bin %d: centre %.4f shift %.4f\n", c.sigma,
                     c.peak, c.bin, o.centreError, o.shiftError);
        noteRefusals(failures, c, o);
        if (o.failures == Seeds) {
            text += QStringLiteral("| %1 | %2 | %3 | refused: %4 | | | | | | |\n")
                        .arg(c.sigma)
                        .arg(c.peak)
                        .arg(c.bin)
                        .arg(o.failure);
            continue;
        }
        text += QStringLiteral(
                    "| %1 | %2 | %3 | %4 % | %5 | %6 | %7 | %8 / %9 | %10 / %11 | %12, %13 |\n")
                    .arg(c.sigma)
                    .arg(c.peak)
                    .arg(c.bin)
                    .arg(fixed(100 * o.measured, 0))
                    .arg(fixed(o.centreError, 3))
                    .arg(fixed(o.shiftError, 3))
                    .arg(fixed(o.before, 2))
                    .arg(fixed(o.foundWhole, 3))
                    .arg(fixed(o.trueWhole, 3))
                    .arg(fixed(o.foundLinear, 3))
                    .arg(fixed(o.trueLinear, 3))
                    .arg(percent(o.foundWhole, o.trueWhole))
                    .arg(percent(o.foundLinear, o.trueLinear));
        if (c.peak >= 2000)
            sharpness[c.sigma] = {o.trueWhole, o.trueLinear};
        if (c.peak >= 2000)
            worstHigh = std::max(worstHigh, o.centreError);
        if (c.peak <= 20)
            worstLow = std::max(worstLow, o.centreError);
        if (c.peak >= 200)
            worstFwhm = std::max({worstFwhm, std::abs(o.foundWhole / o.trueWhole - 1),
                                  std::abs(o.foundLinear / o.trueLinear - 1)});
    }
    text +=
        QStringLiteral(
            "\n"
            "Against the targets: the largest centre error at 2000 counts is %1 px (target "
            "≤ 0.05 px: %4); at 20 counts, in bands of 16 rows, %2 px (target ≤ 0.3 px: %5); "
            "at 200 and 2000 counts the FWHM after correction with the found shifts is "
            "within %3 % of what the true shifts give (target 3 %: %6).\n\n")
            .arg(fixed(worstHigh, 3), fixed(worstLow, 3), fixed(100 * worstFwhm, 2),
                 verdict(worstHigh <= 0.05), verdict(worstLow <= 0.3), verdict(worstFwhm <= 0.03));
    if (!(worstHigh <= 0.05))
        failures << QStringLiteral("centre error at 2000 counts %1 px, over 0.05 px")
                        .arg(fixed(worstHigh, 3));
    if (!(worstLow <= 0.3))
        failures << QStringLiteral("centre error at 20 counts %1 px, over 0.3 px")
                        .arg(fixed(worstLow, 3));
    if (!(worstFwhm <= 0.03))
        failures << QStringLiteral(
                        "FWHM after the found shifts %1 % from the true shifts', over 3 %")
                        .arg(fixed(100 * worstFwhm, 2));

    text += QStringLiteral(
        "## Bands at low counts\n"
        "\n"
        "At 20 counts a single row holds too few photons to place the line reliably: rows "
        "below the signal-to-noise limit are left out and said so. Summing rows in bands "
        "(`--bin`) trades resolution along the height, which a smooth curve does not need, "
        "for signal. σ = 1 px:\n"
        "\n"
        "| bin | rows measured | centre error (px) | shift error (px) |\n"
        "|---|---|---|---|\n");
    for (const int bin : {1, 4, 16, 64}) {
        const Outcome o = run({1, 20, bin});
        noteRefusals(failures, {1, 20, bin}, o);
        text += o.failures == Seeds
                    ? QStringLiteral("| %1 | refused: %2 | | |\n").arg(bin).arg(o.failure)
                    : QStringLiteral("| %1 | %2 % | %3 | %4 |\n")
                          .arg(bin)
                          .arg(fixed(100 * o.measured, 0))
                          .arg(fixed(o.centreError, 3))
                          .arg(fixed(o.shiftError, 3));
    }

    text += bentLineSection(failures);
    text += fieldSection(failures);

    // Whether the measurements bear out what the paragraph below derives:
    // linear wider than whole for every sigma, and by less the wider the line.
    QStringList perSigma;
    bool linearAlwaysWider = true, smoothingShrinks = true;
    double previousExcess = std::numeric_limits<double>::infinity();
    for (const auto& [sigma, widths] : sharpness) {
        const double excess = widths.second / widths.first - 1;
        linearAlwaysWider = linearAlwaysWider && excess > 0;
        smoothingShrinks = smoothingShrinks && excess < previousExcess;
        previousExcess = excess;
        perSigma << QStringLiteral("σ = %1 px: %2 px after `whole`, %3 px after `linear` "
                                   "(`linear` / `whole` − 1: %4)")
                        .arg(sigma)
                        .arg(fixed(widths.first, 3), fixed(widths.second, 3),
                             percent(widths.second, widths.first));
    }
    const QString measuredOutcome =
        linearAlwaysWider
            ? QStringLiteral("In these measurements `linear` came out wider than `whole` for "
                             "every σ")
            : QStringLiteral("**Not borne out here**: for some σ `linear` came out no wider "
                             "than `whole`");
    const QString narrowerLines =
        smoothingShrinks ? QStringLiteral(", and the narrower the line, the more the smoothing "
                                          "showed. ")
                         : QStringLiteral(". ");
    text +=
        QStringLiteral(
            "\n"
            "## What sub-pixel shifting buys, and what it does not\n"
            "\n"
            "A whole-pixel correction leaves every row up to half a pixel off the straight "
            "line; the sum of many rows is the line's profile convolved with that error, a "
            "box one pixel wide (variance 1/12 px²). A linear (sub-pixel) shift puts each "
            "row's centre on the line, but it does so by sharing each sample between two "
            "neighbours, which smooths the row: a shift by a fraction f convolves it with a "
            "two-point kernel of variance f (1 − f), 1/6 px² on average over f, twice what "
            "whole pixels cost. So for the summed profile the linear correction is expected "
            "to come out wider, not sharper. Measured with the true shifts, at 2000 counts:\n"
            "\n"
            "- %1\n"
            "\n"
            "%5%6The line itself, before pixel integration, is 2.355 σ wide (%2, %3 and %4 "
            "px); any sum of pixel rows is wider than that.\n"
            "\n"
            "What the linear shift does buy: every row lands on the line to within the "
            "accuracy of its shift instead of within half a pixel, so the straightened "
            "line has no one-pixel steps where the whole shift changes, and each row keeps "
            "its flux in the right place. That matters when rows are used one by one (a "
            "spectrum row by row, a position measured per row afterwards). For a single "
            "summed profile, `whole` never changes a sample's value%7.\n")
            .arg(perSigma.join(QStringLiteral("\n- ")), fixed(2.3548 * 0.6, 2), fixed(2.3548, 2),
                 fixed(2.3548 * 2, 2), measuredOutcome, narrowerLines,
                 linearAlwaysWider ? QStringLiteral(", and here it was the sharper") : QString());

    text += centroidComparison();

    if (const QString problem = writeFileAtomically(QString::fromLocal8Bit(argv[1]), text.toUtf8());
        !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    for (const QString& failure : failures)
        std::fprintf(stderr, "check failed: %s\n", qPrintable(failure));
    return failures.isEmpty() ? 0 : 1;
}
