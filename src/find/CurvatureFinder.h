#pragma once

#include "frame/Frame.h"
#include "frame/PixelMask.h"
#include "model/Calibration.h"
#include "stats/SampleRange.h"

#include <QJsonObject>
#include <QString>

#include <limits>
#include <optional>
#include <vector>

namespace rowshift {

// Finding the curvature of a feature from the data: the line's coarse shape
// found over the whole frame at once (ShapeSearch), its position measured
// in bands of rows near that shape (bands as tall as the signal needs), a
// polynomial fitted robustly to the positions, its order chosen by
// cross-validation, and the column sum compared before and after the
// correction the fit gives. A fit whose shifts are not finite or span more
// than the frame is wide is refused rather than written.
//
// Coordinates are the calibration's: x is the pixel column (0 at the left,
// the centre of column j at x = j), y the height (0 at the bottom row, as the
// shift table counts rows; pixel row r of a frame of height h is y = h-1-r).

// Which way the feature stands out from its surroundings.
enum class FeaturePolarity {
    Auto,   // whichever of the two stands out most above the noise of the column sum
    Bright, // a peak: brighter than the background
    Dark,   // a dip: darker than the background (absorption, a shadow)
};

// Columns are pixel columns (0 at the left), rows are heights y (0 at the
// bottom row), both as SampleRange (from <= to).

// The highest polynomial order find fits (Legendre basis, so well
// conditioned at any of them).
constexpr int MaxFindOrder = 10;
// The widest band of rows summed.
constexpr int MaxFindBin = 1024;

// Which correction find makes of a frame: one shift per row (the strongest
// line's curve), a shift that depends on the column as well (every line's
// trace, a Legendre surface s(x, y)), or whichever the lines call for.
enum class FindModel {
    Auto,  // the field where it places the lines clearly better, else rows
    Rows,  // the strongest line's curve for every column
    Field, // the field, refused where fewer than three lines can be traced
};

struct FindOptions {
    FeaturePolarity feature = FeaturePolarity::Auto;
    std::optional<SampleRange> columns; // where the feature is searched; all columns by default
    std::optional<SampleRange> rows;    // the heights measured and fitted; all by default
    std::optional<int> bin;             // rows per band, >= 1; chosen from the signal when absent
    std::optional<int> order;           // 0..MaxFindOrder; chosen by cross-validation when absent
    // Beyond the measured rows: the shift held at its end values, or the
    // polynomial.
    Extrapolation extrapolation = Extrapolation::Hold;
    // The line runs left to right: the frame is measured transposed, and the
    // calibration says so.
    bool transpose = false;
    // The detector's bad pixels, of the frame's size as recorded (before
    // any transposing); they count for nothing.
    std::optional<PixelMask> mask;
    // Whether the frame's own defects (DefectSearch: sentinels, values at the
    // top of the type, hot and dead columns, single pixels far above their
    // neighbours) are masked too.
    bool maskDefects = true;
    FindModel model = FindModel::Auto;
};

// A band is made tall enough that the line stands this many noise sigmas
// out of it: its centroid is then good to a few per cent of the line's
// width, and the band cannot be mistaken for noise.
constexpr double TargetBandSnr = 15;
// Bands are made no shorter than the rows / MaxFindBands (more bands say no
// more about a smooth curve, and cost time) and no taller than the rows /
// MinFindBands where the signal allows it.
constexpr int MaxFindBands = 256;
constexpr int MinFindBands = 8;

// The full width at half maximum, in pixels, of the main peak of the
// frame's column sum (a dip for a dark feature): uncorrected, after moving
// rows by whole pixels, and after moving them by their exact real shift.
// NaN where the peak has no half-maximum crossing on a side.
// Where the correction shifts part of the line out of the frame, the
// FWHM after it is given only while it keeps at least MinimumKeptShare of the
// line's counts; an emptied frame has no FWHM to show.
struct FwhmComparison {
    double before = 0;
    double whole = 0;
    double linear = 0;
    double keptShare = 1; // of the line's counts after the linear correction
};
constexpr double MinimumKeptShare = 0.5;

// One polynomial order fitted to the used trace points, as the order
// comparison reports it.
struct FindOrderSummary {
    int order = 0;
    double rms = 0;   // root mean square residual of the used points, pixels
    double aicc = 0;  // infinite where undefined (too few points, or points fitted at once)
    double cvRms = 0; // cross-validated error, pixels; infinite where undefined
    // Points fitted at once (pixels, photons): the held-out biweight loss
    // the order was chosen by; NaN for positions measured in bands.
    double cvLoss = std::numeric_limits<double>::quiet_NaN();
};

// How the curve was measured.
enum class FindMethod {
    Bands,   // positions measured in bands of rows, then fitted
    Pixels,  // a sparse frame: every lit pixel near the line fitted at once, weighted by counts
    Photons, // an event list: every photon near the line fitted at once
};

// One of the lines find traced for the field: where it is straightened
// onto, its trace, and how well each model places it.
struct FoundLine {
    double column = 0;              // its column at the middle measured height
    std::vector<TracePoint> trace;  // its positions (used: fitted by its own curve)
    double rms = 0;                 // of its positions about its own curve, px
    double misfitRows = 0;          // RMS of its used positions off the single curve, px
    double misfitField = std::numeric_limits<double>::quiet_NaN(); // off the field, px
    // The FWHM of its peak in the column sum: uncorrected, after the single
    // curve and after the field (whole-pixel shifts); NaN where unmeasured.
    double fwhmBefore = std::numeric_limits<double>::quiet_NaN();
    double fwhmRows = std::numeric_limits<double>::quiet_NaN();
    double fwhmField = std::numeric_limits<double>::quiet_NaN();
    // false: the field leaves it out, its trace disagreeing with the other
    // lines' beyond its noise.
    bool used = true;
};

struct FindReport {
    FindMethod method = FindMethod::Bands;
    // Every measured position, in order of y; used = false where the robust
    // fit rejected it.
    std::vector<TracePoint> trace;
    std::vector<double> residuals; // x - fitted x, one per trace point
    // Rows (heights) whose band had too little signal to measure; merged
    // into ranges.
    std::vector<SampleRange> weakRows;

    int order = 0;            // the order fitted
    int recommendedOrder = 0; // the order cross-validation chooses
    std::vector<FindOrderSummary> orders;
    double rms = 0; // root mean square residual of the used points, pixels

    bool bright = true;    // the polarity the feature was found with
    double featureX = 0;   // the column of the column sum's main peak
    double prominence = 0; // its height above the background in noise sigmas
    SampleRange columns;   // the columns searched
    SampleRange rows;      // the heights measured
    int bin = 1;           // the rows per band used
    bool binChosen = true; // chosen from the signal (else given)
    double tilt = 0;       // the coarse shape: x shifts by tilt over half the rows ...
    double bow = 0;        // ... and bends by bow
    double lineFwhm = 0;   // the line's FWHM in the coarsely straightened sum
    std::optional<SampleRange> measuredRows; // the heights from the first to the last band measured
    Extrapolation extrapolation = Extrapolation::Hold;
    bool transposed = false;

    FwhmComparison fwhm;
    // The column sums (sign as the frame's samples) behind fwhm, one per
    // column; for the plot.
    std::vector<double> columnSumBefore, columnSumWhole, columnSumLinear;

    std::vector<double> shifts; // the real-valued leftward shift of every row, index = y
    std::vector<QString> notes; // things the user should know, one sentence each
    MaskCounts masked;          // the pixels that counted for nothing, by reason
    FindModel model = FindModel::Rows; // the correction the calibration makes
    std::vector<FoundLine> lines;      // every line traced for a field (none: one line)
};

// Why no curvature was found, as far as a front end advises on it: which
// setting may help (each words it: flags, panel controls, arguments).
enum class FindRefusal {
    None,        // found, or refused for a reason no setting changes
    Bin,         // the bin is outside 1 .. MaxFindBin
    Order,       // the order is outside 0 .. MaxFindOrder, or the positions allow no fit of it
    Range,       // the columns or rows are not inside the frame
    NoFeature,   // no feature stands out of the noise
    NoLine,      // the strongest peak does not fall to half its height: lines that
                 // run left to right are found in the turned frame
    TooFewBands, // the line could be measured in too few bands
    RunAway,     // the fitted shifts span more than the frame's width
    TooFewLines, // a field was asked for, and fewer than three lines could be traced
    Doubtful,    // the result fails the finder's own checks: a one-pixel feature, no width
                 // after the correction, or counts lost beyond the frame's edge
};

struct FindResult {
    QString error; // empty on success: says why no curvature was found
    FindRefusal refusal = FindRefusal::None;
    Calibration calibration;
    FindReport report;
    // The pixels masked, of the frame's size as measured (transposed when it
    // was); empty when none was.
    PixelMask mask;

    bool ok() const { return error.isEmpty(); }
};

// A refusal and its reason, worded without any front end's settings.
struct FindRefused {
    FindRefusal refusal = FindRefusal::None;
    QString reason; // empty: not refused
};

// "bright" or "dark": the kind of feature, as reports and messages name it.
QString featureKindName(bool bright);

// The curvature of the feature in `frame` (transposed first when the options
// say so). Refuses (with the reason in error) an empty frame, ranges outside
// the frame, a bin or order out of range, a frame in which no feature stands
// out of the noise (or only a peak that never falls to half its height on
// both sides, no line) or too few rows can be measured, and a fit whose shifts
// are not finite or span more than the frame's width. The calibration has the Legendre basis over
// the measured heights, double arithmetic, a vertical reference line at the column the feature is
// straightened onto, and zero rule Minimum.
FindResult findCurvature(const Frame& frame, const FindOptions& options);

// Why a calibration found from data must not be written: a shift that is
// not a finite number, or shifts that span more than the frame's width
// (the correction would push the line out of the frame). No reason when it
// may.
FindRefused runawayRefusal(const Calibration& calibration);

// The report as the JSON object "rowshift-cli find --json" writes: shifts,
// trace, order, recommendedOrder, rms, fwhm {before, whole, linear}, and the
// rest of the report.
QJsonObject findReportJson(const FindReport& report);

} // namespace rowshift
