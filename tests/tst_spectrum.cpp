#include "TestMain.h"

#include "SpectrumSeries.h"
#include "defects/DefectSearch.h"
#include "imageops/FrameShift.h"
#include "spectrum/Drift.h"
#include "spectrum/Rebinning.h"
#include "spectrum/RowGroups.h"
#include "spectrum/Spectrum.h"
#include "spectrum/SpectrumExport.h"
#include "spectrum/SpectrumPlot.h"

#include <QJsonObject>

#include <cmath>
#include <memory>
#include <numeric>

using namespace rowshift;

namespace {

double sum(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0);
}

// The spectrum of `frames` under `options`, each frame moved by its entry
// in `knownDrifts` when given.
Spectrum spectrumOf(const SpectrumSeries& series, SpectrumOptions options,
                    const std::vector<double>* knownDrifts = nullptr) {
    SpectrumBuilder builder(series.calibration, options);
    for (std::size_t f = 0; f < series.frames.size(); ++f) {
        const QString problem = knownDrifts
                                    ? builder.addWithDrift(series.frames[f], (*knownDrifts)[f])
                                    : builder.add(series.frames[f]);
        if (!problem.isEmpty())
            qFatal("%s", qPrintable(problem));
    }
    return builder.finish();
}

SpectrumOptions linear(bool align = false, int oversample = 1) {
    SpectrumOptions options;
    options.shift.kind = ShiftKind::Linear;
    options.align = align;
    options.oversample = oversample;
    return options;
}

} // namespace

class SpectrumTest : public QObject {
    Q_OBJECT
private slots:
    // With one bin per column, a row lands on the bins exactly as shiftRow
    // moves it, for whole and for exact shifts, at the edges too.
    void oneBinPerColumnIsTheShiftedRow_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("shift");
        for (double shift : {0.0, 3.0, -2.0, 2.4, -1.6, 0.5, 9.0, 40.0})
            for (ShiftKind kind : {ShiftKind::Whole, ShiftKind::Linear})
                QTest::addRow("%s %g", kind == ShiftKind::Whole ? "whole" : "linear", shift)
                    << int(kind) << shift;
    }
    void oneBinPerColumnIsTheShiftedRow() {
        QFETCH(int, kind);
        QFETCH(double, shift);
        const std::vector<float> row = {3, 7, 1, 0, 12, 5, 9, 2, 8, 4};
        std::vector<float> shifted(row.size());
        shiftRow<float>(row, shifted, shift, {ShiftKind(kind), 0});
        std::vector<double> counts(row.size(), 0.0);
        depositRow<float>(row, binPlacement(shift, 1, ShiftKind(kind)), 1, counts);
        for (std::size_t i = 0; i < row.size(); ++i)
            QVERIFY2(std::abs(counts[i] - double(shifted[i])) < 1e-5,
                     qPrintable(QString::number(i)));
    }

    // Finer bins keep every count that stays on the grid, and real pixels
    // cover each bin once per row; vacated bins have no coverage, masked
    // pixels neither counts nor coverage.
    void finerBinsKeepCountsAndCoverage_data() {
        QTest::addColumn<int>("oversample");
        QTest::addColumn<double>("shift");
        QTest::addColumn<double>("kept");    // counts left on the grid
        QTest::addColumn<double>("covered"); // sum of coverage, in bins
        // row = 1..8 (sum 36); a shift of s loses the first s pixels' counts.
        QTest::newRow("K=1 none") << 1 << 0.0 << 36.0 << 8.0;
        QTest::newRow("K=4 none") << 4 << 0.0 << 36.0 << 32.0;
        QTest::newRow("K=4 by 1.25") << 4 << 1.25 << 36.0 - 1 - 0.25 * 2 << 32.0 - 5;
        QTest::newRow("K=3 by -0.4") << 3 << -0.4 << 36.0 - 0.4 * 8 << 24.0 - 1.2;
        QTest::newRow("K=2 by 7.9") << 2 << 7.9 << 0.1 * 8 << 0.2;
    }
    void finerBinsKeepCountsAndCoverage() {
        QFETCH(int, oversample);
        QFETCH(double, shift);
        QFETCH(double, kept);
        QFETCH(double, covered);
        const std::vector<double> row = {1, 2, 3, 4, 5, 6, 7, 8};
        const std::size_t bins = row.size() * std::size_t(oversample);
        const BinPlacement placement = binPlacement(shift, oversample, ShiftKind::Linear);
        std::vector<double> counts(bins, 0.0), perPixel(bins, 0.0), bySpan(bins, 0.0),
            steps(bins + 1, 0.0);
        depositRow<double>(row, placement, oversample, counts);
        depositRowCoverage<double>(row, placement, oversample, perPixel);
        depositSpanCoverage(int(row.size()), placement, oversample, bySpan, steps);
        coverageFromSteps(steps, bySpan);
        QVERIFY(std::abs(sum(counts) - kept) < 1e-9);
        QVERIFY(std::abs(sum(perPixel) - covered) < 1e-9);
        for (std::size_t b = 0; b < bins; ++b) {
            QVERIFY(std::abs(perPixel[b] - bySpan[b]) < 1e-12);
            QVERIFY(perPixel[b] >= 0 && perPixel[b] <= 1 + 1e-12);
        }
    }

    void maskedPixelsAddNothing() {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const std::vector<float> row = {1, nan, 3, std::numeric_limits<float>::infinity(), 5};
        std::vector<double> counts(10, 0.0), coverage(10, 0.0);
        const BinPlacement placement = binPlacement(0, 2, ShiftKind::Whole);
        depositRow<float>(row, placement, 2, counts);
        depositRowCoverage<float>(row, placement, 2, coverage);
        QCOMPARE(counts, (std::vector<double>{0.5, 0.5, 0, 0, 1.5, 1.5, 0, 0, 2.5, 2.5}));
        QCOMPARE(coverage, (std::vector<double>{1, 1, 0, 0, 1, 1, 0, 0, 1, 1}));
    }

    // A known sub-pixel displacement of a peaked profile is found, in a short
    // profile and in a long one (searched first over groups of columns).
    void driftOfADisplacedProfile_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("truth");
        for (double truth : {0.0, 0.3, -0.45, 1.7, -4.2, 23.6, -23.3})
            QTest::addRow("80 columns, %g", truth) << 80 << truth;
        for (double truth : {0.3, -6.45, 41.7, -517.2})
            QTest::addRow("2048 columns, %g", truth) << 2048 << truth;
    }
    void driftOfADisplacedProfile() {
        QFETCH(int, width);
        QFETCH(double, truth);
        auto profile = [&](double centre) {
            std::vector<double> values(std::size_t(width), 10.0);
            for (double line : {0.0, 21.0, 0.3 * width})
                for (std::size_t x = 0; x < values.size(); ++x)
                    values[x] += (line == 0 ? 100 : 40) *
                                 std::exp(-0.5 * std::pow((double(x) - centre - line) / 1.5, 2));
            return values;
        };
        const double centre = width / 2.0 - 10;
        const DriftEstimate estimate = estimateDrift(profile(centre), profile(centre + truth));
        QVERIFY2(std::abs(estimate.drift - truth) < 0.05,
                 qPrintable(QString::number(estimate.drift)));
        QVERIFY(estimate.correlation > 0.9);
        QVERIFY(!estimate.atLimit);
        DriftOptions limited;
        limited.maxLag = 8;
        QVERIFY(estimateDrift(profile(centre), profile(centre + 8.6), limited).atLimit);
    }

    // The series with --align: drifts within 0.1 column RMS of the truth, and
    // the sum as narrow as the one the true drifts give; unaligned it is
    // broader.
    void alignmentRecoversTheDrifts() {
        const SpectrumSeries series = spectrumSeries();
        const Spectrum aligned = spectrumOf(series, linear(true));
        const Spectrum truth = spectrumOf(series, linear(false), &series.drifts);
        const Spectrum unaligned = spectrumOf(series, linear(false));

        double squares = 0;
        for (std::size_t f = 0; f < series.frames.size(); ++f) {
            const FrameDrift& frame = aligned.frames[f];
            QCOMPARE(frame.index, int(f));
            QCOMPARE(frame.status, f == 0 ? DriftStatus::Reference : DriftStatus::Aligned);
            QVERIFY(frame.correlation > 0.9);
            squares += std::pow(frame.drift - series.drifts[f], 2);
        }
        const double rms = std::sqrt(squares / double(series.frames.size()));
        qInfo("drift RMS error %.3f columns; FWHM aligned %.3f, true drifts %.3f, unaligned %.3f",
              rms, aligned.fwhm, truth.fwhm, unaligned.fwhm);
        QVERIFY(rms < 0.1);
        QVERIFY(std::abs(aligned.fwhm / truth.fwhm - 1) < 0.05);
        // Drifts spread evenly over +-1.5 columns (0.87 RMS) widen the line
        // (sigma 1.2): sqrt(1.33^2 + 0.87^2) / 1.33 is 1.19 for Gaussians,
        // the interpolation included; the bound leaves room for the noise.
        QVERIFY(unaligned.fwhm > 1.12 * truth.fwhm);
        QVERIFY(std::abs(aligned.peakColumn - (series.lineEdge - 0.5)) < 0.5);
    }

    // Oversampling spreads the same counts over finer bins.
    void oversamplingKeepsTheTotalCounts() {
        const SpectrumSeries series = spectrumSeries(4);
        const Spectrum one = spectrumOf(series, linear(true, 1));
        const Spectrum four = spectrumOf(series, linear(true, 4));
        QCOMPARE(four.counts.size(), 4 * one.counts.size());
        QVERIFY(std::abs(four.totalCounts / one.totalCounts - 1) < 1e-12);
        QVERIFY(std::abs(sum(four.pixels) / sum(one.pixels) - 4) < 1e-12);
        QCOMPARE(four.column.front(), -0.375);
        QCOMPARE(one.column.back(), 127.0);
    }

    // Rows of unsigned counts are summed by placement before they reach the
    // bins (8- and 16-bit rows under whole shifts, every unsigned row under
    // linear shifts, a run of rows at a time); the counts and error bars are
    // those of every row on its own (a float32 copy of the frames takes that
    // path).
    void groupedRowsGiveTheSameCounts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("oversample");
        QTest::addColumn<bool>("align");
        QTest::addColumn<double>("readNoise");
        const int whole = int(ShiftKind::Whole), linear = int(ShiftKind::Linear);
        QTest::newRow("whole, one bin per column") << whole << 1 << false << 0.0;
        QTest::newRow("whole, three bins, aligned") << whole << 3 << true << 0.0;
        QTest::newRow("linear, one bin per column") << linear << 1 << false << 0.0;
        QTest::newRow("linear, four bins, aligned, read noise") << linear << 4 << true << 3.0;
    }
    void groupedRowsGiveTheSameCounts() {
        QFETCH(int, kind);
        QFETCH(int, oversample);
        QFETCH(bool, align);
        QFETCH(double, readNoise);
        const SpectrumSeries series = spectrumSeries(5);
        SpectrumSeries asFloat = series;
        for (Frame& frame : asFloat.frames) {
            Frame copy(frame.width(), frame.height(), SampleType::Float32);
            std::copy(frame.samples<std::uint16_t>().begin(), frame.samples<std::uint16_t>().end(),
                      copy.samples<float>().begin());
            frame = std::move(copy);
        }
        SpectrumOptions options;
        options.shift.kind = ShiftKind(kind);
        options.oversample = oversample;
        options.align = align;
        if (readNoise > 0)
            options.readNoise = readNoise;
        const Spectrum grouped = spectrumOf(series, options);
        const Spectrum rowByRow = spectrumOf(asFloat, options);
        // Exactly with whole columns (sums of integers); to rounding when a
        // pixel's counts are split.
        const bool exact = ShiftKind(kind) == ShiftKind::Whole && oversample == 1;
        QCOMPARE(grouped.counts.size(), rowByRow.counts.size());
        for (std::size_t b = 0; b < grouped.counts.size(); ++b) {
            QVERIFY(std::abs(grouped.counts[b] - rowByRow.counts[b]) <=
                    (exact ? 0.0 : 1e-12 * std::max(1.0, rowByRow.counts[b])));
            QVERIFY(std::abs(grouped.error[b] - rowByRow.error[b]) <=
                    1e-12 * std::max(1.0, rowByRow.error[b]));
        }
        QCOMPARE(grouped.pixels, rowByRow.pixels);
        QCOMPARE(grouped.frames.size(), rowByRow.frames.size());
        for (std::size_t f = 0; f < grouped.frames.size(); ++f)
            QCOMPARE(grouped.frames[f].drift, rowByRow.frames[f].drift);
    }

    // The plot shows each bin's error as a band either side of the counts:
    // pixels above and below the line take the band's colour, and none
    // without errors.
    void plotShowsTheErrorBand() {
        Spectrum spectrum;
        for (int b = 0; b < 200; ++b) {
            spectrum.column.push_back(b);
            spectrum.counts.push_back(100 + 50 * std::exp(-0.5 * std::pow((b - 100) / 5.0, 2)));
            spectrum.error.push_back(20);
        }
        spectrum.peakColumn = 100;
        spectrum.fwhm = 11.8;
        auto bandPixels = [](const QImage& plot) {
            int count = 0;
            for (int y = 70; y < 450; ++y)
                for (int x = 110; x < 960; ++x) {
                    const QColor c = plot.pixelColor(x, y);
                    // The band: light blue, between white and the line's colour.
                    count += c.blue() > 200 && c.red() < 240 && c.red() > 150;
                }
            return count;
        };
        const int withErrors = bandPixels(spectrumPlot(spectrum, QStringLiteral("with")));
        spectrum.error.assign(spectrum.counts.size(), 0.0);
        const int without = bandPixels(spectrumPlot(spectrum, QStringLiteral("without")));
        QVERIFY2(withErrors > 20000, qPrintable(QString::number(withErrors)));
        QCOMPARE(without, 0);
    }

    // Every interior bin is covered once per row of every frame; the bins the
    // curvature vacated on the right are covered less, and hold nothing.
    void pixelsCountRealPixelsOnly() {
        const SpectrumSeries series = spectrumSeries(3);
        SpectrumOptions options; // whole shifts
        const Spectrum spectrum = spectrumOf(series, options);
        QCOMPARE(spectrum.pixels.front(), 3.0 * 64);
        // A row moved left by k whole columns leaves the last k uncovered.
        for (int column : {127, 120}) {
            int rows = 0;
            for (double shift : series.calibration.shifts(64))
                rows += std::floor(shift + 0.5) <= 127 - column ? 1 : 0;
            QCOMPARE(spectrum.pixels[std::size_t(column)], 3.0 * rows);
            QVERIFY(rows < 64);
        }
    }

    // A row looked at for saturated values as it is added: a row holding one
    // anywhere, on the grid or moved off it, adds nothing (the sums stay
    // exactly as they were, for the row to be masked instead); a clean row
    // adds what add() adds.
    void rowWithTopValueAddsNothing_data() {
        QTest::addColumn<long long>("whole");
        QTest::addColumn<int>("oversample");
        QTest::addColumn<int>("at"); // the saturated sample's column; -1 for none
        QTest::newRow("clean") << 0LL << 1 << -1;
        QTest::newRow("clean, moved, thirds") << 7LL << 3 << -1;
        QTest::newRow("on the grid") << 0LL << 1 << 30;
        QTest::newRow("first column") << 0LL << 1 << 0;
        QTest::newRow("last column") << 0LL << 1 << 63;
        QTest::newRow("moved off on the left") << 3LL << 1 << 1;
        QTest::newRow("moved off on the right") << -3LL << 1 << 62;
        QTest::newRow("moved on, halves") << 5LL << 2 << 40;
        QTest::newRow("row wholly off the grid") << 200LL << 1 << 10;
    }
    void rowWithTopValueAddsNothing() {
        QFETCH(long long, whole);
        QFETCH(int, oversample);
        QFETCH(int, at);
        constexpr std::uint32_t top = 65280;
        std::vector<std::uint16_t> before(64), row(64);
        for (std::size_t x = 0; x < row.size(); ++x) {
            before[x] = std::uint16_t(100 + 7 * x);
            row[x] = std::uint16_t(65000 - 3 * x); // high, but below the top
        }
        if (at >= 0)
            row[std::size_t(at)] = 65535;
        const std::size_t bins = 64 * std::size_t(oversample);
        RowGroups looked, plain;
        std::vector<double> lookedCounts(bins), plainCounts(bins);
        looked.add<std::uint16_t>(before, whole, oversample, lookedCounts);
        plain.add<std::uint16_t>(before, whole, oversample, plainCounts);
        QCOMPARE(looked.addBelow<std::uint16_t>(row, whole, oversample, lookedCounts, top), at < 0);
        if (at < 0)
            plain.add<std::uint16_t>(row, whole, oversample, plainCounts);
        looked.depositInto(oversample, lookedCounts);
        plain.depositInto(oversample, plainCounts);
        QCOMPARE(lookedCounts, plainCounts);
    }

    // The detector's bad pixels count for nothing: a masked pixel adds no
    // counts to its bin and none of its pixels, for whole and exact shifts
    // and finer bins, nor does a value the rules name (saturated); each is
    // counted by its reason, per frame and for the series.
    void maskedPixelsCountForNothing_data() {
        QTest::addColumn<ShiftKind>("kind");
        QTest::addColumn<int>("oversample");
        QTest::newRow("whole") << ShiftKind::Whole << 1;
        QTest::newRow("linear, thirds") << ShiftKind::Linear << 3;
    }
    void maskedPixelsCountForNothing() {
        QFETCH(ShiftKind, kind);
        QFETCH(int, oversample);
        SpectrumSeries series = spectrumSeries(3);
        series.frames[1].row<std::uint16_t>(20)[70] = 65535;
        auto mask = std::make_shared<DetectorMask>();
        mask->pixels = PixelMask(128, 64);
        mask->pixels.mark(52, 10, MaskReason::Given); // on the line
        mask->values.topFrom = 65280;
        SpectrumOptions options;
        options.shift.kind = kind;
        options.oversample = oversample;
        const Spectrum unmasked = spectrumOf(series, options);
        options.mask = mask;
        const Spectrum masked = spectrumOf(series, options);
        // The same frames with those pixels at 0 hold the same counts, and
        // one pixel more each (over the K bins it covers).
        SpectrumSeries zeroed = series;
        for (Frame& frame : zeroed.frames)
            frame.row<std::uint16_t>(10)[52] = 0;
        zeroed.frames[1].row<std::uint16_t>(20)[70] = 0;
        options.mask = nullptr;
        const Spectrum expected = spectrumOf(zeroed, options);
        for (std::size_t b = 0; b < masked.counts.size(); ++b)
            QVERIFY(std::abs(masked.counts[b] - expected.counts[b]) <= 1e-9 * expected.counts[b]);
        QVERIFY(std::abs(sum(expected.pixels) - sum(masked.pixels) - 4 * oversample) < 1e-9);
        QVERIFY(std::abs(sum(unmasked.pixels) - sum(expected.pixels)) < 1e-9);
        QCOMPARE(masked.masked.of(MaskReason::Given), std::size_t(3));
        QCOMPARE(masked.masked.of(MaskReason::TopOfType), std::size_t(1));
        QCOMPARE(masked.frames[1].masked.total(), std::size_t(2));
        QCOMPARE(spectrumJson(masked)[QStringLiteral("masked")]
                     .toObject()[QStringLiteral("total")]
                     .toInt(),
                 4);
        // A mask of another size is refused, naming both sizes.
        mask->pixels = PixelMask(64, 64);
        options.mask = mask;
        SpectrumBuilder builder(series.calibration, options);
        QCOMPARE(builder.add(series.frames[0]),
                 QStringLiteral("the mask is 64 x 64 but the frames are 128 x 64."));
    }

    // A hot pixel and a hot column in the same place of every frame, far
    // brighter than the line, take the alignment onto themselves; masked,
    // they take no part (the column's bins are made up from their good
    // pixels and neighbours), and the drifts are found.
    void maskedPixelsTakeNoPartInAlignment() {
        SpectrumSeries series = spectrumSeries(6, 128, 64, 3.0);
        for (Frame& frame : series.frames) {
            frame.row<std::uint16_t>(30)[100] = 60000;
            for (int r = 0; r < 64; ++r)
                frame.row<std::uint16_t>(r)[20] += 3000;
        }
        auto rmsError = [&](const Spectrum& spectrum) {
            double squares = 0;
            for (std::size_t f = 0; f < series.frames.size(); ++f)
                squares += std::pow(spectrum.frames[f].drift - series.drifts[f], 2);
            return std::sqrt(squares / double(series.frames.size()));
        };
        QVERIFY(rmsError(spectrumOf(series, linear(true))) > 0.5);
        auto mask = std::make_shared<DetectorMask>();
        mask->pixels = PixelMask(128, 64);
        for (int r = 0; r < 64; ++r)
            mask->pixels.mark(20, r, MaskReason::Given);
        const std::vector<FrameRef> first(series.frames.begin(), series.frames.begin() + 3);
        *mask = seriesDefects(first, &mask->pixels);
        QCOMPARE(mask->pixels.reason(100, 30), MaskReason::Persistent);
        SpectrumOptions options = linear(true);
        options.mask = mask;
        const Spectrum spectrum = spectrumOf(series, options);
        QVERIFY2(rmsError(spectrum) < 0.1, qPrintable(QString::number(rmsError(spectrum))));
        QCOMPARE(spectrum.masked.of(MaskReason::Given), std::size_t(6 * 64));
        QCOMPARE(spectrum.masked.of(MaskReason::Persistent), std::size_t(6));
    }

    // A series summed in runs, on other builders (as other processes would),
    // and put together in any grouping gives the bits of one builder adding
    // every frame, error bars too: linear shifts into thirds of a column
    // make every sum round, so the order of the additions shows. The drifts
    // come from every frame's profile measured in frame order, as add()
    // measures them against the growing reference.
    void runsPutTogetherGiveTheSameBits_data() {
        QTest::addColumn<QList<int>>("runs");
        QTest::addColumn<bool>("rightFirst");
        QTest::newRow("one frame each") << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1} << false;
        QTest::newRow("uneven, left to right") << QList<int>{3, 5, 1, 2} << false;
        QTest::newRow("uneven, right first") << QList<int>{2, 6, 3} << true;
        QTest::newRow("one run") << QList<int>{11} << false;
    }
    void runsPutTogetherGiveTheSameBits() {
        QFETCH(QList<int>, runs);
        QFETCH(bool, rightFirst);
        const SpectrumSeries series = spectrumSeries(11);
        SpectrumOptions options = linear(true, 3);
        options.reference = 4;
        options.readNoise = 2.5;
        options.gain = 1.5;
        SpectrumBuilder whole(series.calibration, options);
        QVERIFY(whole.setReference(series.frames[4]).isEmpty());
        for (const Frame& frame : series.frames)
            QVERIFY(whole.add(frame).isEmpty());
        const Spectrum expected = whole.finish();

        SpectrumBuilder profiler(series.calibration, options);
        std::vector<std::vector<double>> profiles(series.frames.size());
        for (std::size_t f = 0; f < series.frames.size(); ++f)
            QVERIFY(profiler.alignmentProfileOf(series.frames[f], profiles[f]).isEmpty());
        SpectrumBuilder measurer(options);
        measurer.setReferenceProfile(profiles[4]);
        std::vector<FrameDrift> drifts;
        for (std::size_t f = 0; f < profiles.size(); ++f)
            drifts.push_back(measurer.measureProfile(profiles[f], int(f)));

        std::vector<SpectrumPartial> partials;
        int first = 0;
        for (int size : runs) {
            SpectrumBuilder run(series.calibration, options, nullptr, first);
            for (int f = first; f < first + size; ++f)
                QVERIFY(run.addMeasured(series.frames[std::size_t(f)], drifts[std::size_t(f)])
                            .isEmpty());
            partials.push_back(run.partial());
            first += size;
        }
        // Left to right, or the later runs joined before the first.
        while (partials.size() > 1) {
            const std::size_t at = rightFirst ? partials.size() - 2 : 0;
            QCOMPARE(appendPartial(partials[at], partials[at + 1]), QString());
            partials.erase(partials.begin() + std::ptrdiff_t(at) + 1);
        }
        const Spectrum got = finishSpectrum(partials.front());
        QCOMPARE(got.counts, expected.counts);
        QCOMPARE(got.pixels, expected.pixels);
        QCOMPARE(got.error, expected.error);
        QCOMPARE(got.column, expected.column);
        QCOMPARE(got.frames.size(), expected.frames.size());
        for (std::size_t f = 0; f < got.frames.size(); ++f) {
            QCOMPARE(got.frames[f].index, expected.frames[f].index);
            QCOMPARE(got.frames[f].drift, expected.frames[f].drift);
            QCOMPARE(got.frames[f].correlation, expected.frames[f].correlation);
            QCOMPARE(got.frames[f].status, expected.frames[f].status);
        }
        QCOMPARE(got.frames[4].status, DriftStatus::Reference);
    }

    // Runs that do not follow each other, or were summed otherwise, are
    // refused and leave the earlier run as it was.
    void runsThatDoNotFitAreRefused() {
        const SpectrumSeries series = spectrumSeries(3);
        auto runOf = [&](int first, int oversample) {
            SpectrumBuilder builder(series.calibration, linear(false, oversample), nullptr, first);
            if (!builder.add(series.frames[std::size_t(first)]).isEmpty())
                qFatal("frame refused");
            return builder.partial();
        };
        SpectrumPartial earlier = runOf(0, 1);
        QVERIFY(appendPartial(earlier, runOf(2, 1)).contains(QStringLiteral("cannot follow")));
        QVERIFY(appendPartial(earlier, runOf(1, 2)).contains(QStringLiteral("other options")));
        QCOMPARE(earlier.sums.end(), 1);
        QVERIFY(appendPartial(earlier, runOf(1, 1)).isEmpty());
        QCOMPARE(earlier.sums.end(), 2);
    }

    void darkFrameIsSubtracted() {
        const SpectrumSeries series = spectrumSeries(2);
        SpectrumBuilder builder(series.calibration, {}, &series.frames[0]);
        QVERIFY(builder.add(series.frames[0]).isEmpty());
        const Spectrum spectrum = builder.finish();
        QCOMPARE(spectrum.totalCounts, 0.0);
        QCOMPARE(spectrum.pixels.front(), 64.0);
    }

    // Frames that do not fit are refused with the reason, and change nothing.
    void badFramesAreRefused_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("darkWidth");
        QTest::addColumn<int>("lastColumn");
        QTest::addColumn<QString>("reason");
        QTest::newRow("height") << 128 << 63 << 0 << -1 << "rows high";
        QTest::newRow("width changes") << 120 << 64 << 0 << -1 << "the frames before it";
        QTest::newRow("dark of another width") << 128 << 64 << 100 << -1 << "the dark frame";
        QTest::newRow("columns beyond") << 128 << 64 << 0 << 128 << "go beyond the frame";
    }
    void badFramesAreRefused() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, darkWidth);
        QFETCH(int, lastColumn);
        QFETCH(QString, reason);
        const SpectrumSeries series = spectrumSeries(1);
        SpectrumOptions options;
        if (lastColumn >= 0)
            options.columns = SampleRange{0, lastColumn};
        const Frame dark(darkWidth, 64, SampleType::UInt8);
        SpectrumBuilder builder(series.calibration, options, darkWidth ? &dark : nullptr);
        const bool first = darkWidth != 0 || lastColumn >= 0 || height != 64;
        if (!first)
            QVERIFY(builder.add(series.frames[0]).isEmpty());
        const QString problem = builder.add(Frame(width, height, SampleType::Float32));
        QVERIFY2(problem.contains(reason), qPrintable(problem));
        QCOMPARE(builder.framesAdded(), first ? 0 : 1);
    }
};

ROWSHIFT_TEST_MAIN(SpectrumTest)
#include "tst_spectrum.moc"
