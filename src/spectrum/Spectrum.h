#pragma once

#include "defects/DefectSearch.h"
#include "frame/Frame.h"
#include "frame/FrameRef.h"
#include "frame/PixelMask.h"
#include "frame/RowBand.h"
#include "imageops/FrameShift.h"
#include "model/Calibration.h"
#include "model/ShiftGrid.h"
#include "spectrum/Cosmics.h"
#include "spectrum/Drift.h"
#include "spectrum/FrameSums.h"
#include "spectrum/LinearRowGroups.h"
#include "spectrum/NoiseModel.h"
#include "spectrum/RowGroups.h"
#include "stats/SampleRange.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace rowshift {

// The spectrum of a series: every frame straightened by the calibration's
// row shifts (or left as it is, for straight lines), optionally cleaned of
// cosmic-ray hits and aligned against the drift between frames, and its rows
// summed down the columns, onto a grid of `oversample` bins per column, with
// the standard deviation of every bin. Frames are added one at a time and
// dropped, so memory stays that of a frame or two whatever the length of the
// series.

struct SpectrumOptions {
    // How rows move: Whole by whole bins (with oversample 1 the whole pixels
    // of `apply`), Linear by the exact shift with the counts shared by
    // overlap. The fill is not used: vacated bins take no counts and no
    // pixels.
    ShiftOptions shift;
    int oversample = 1;                 // 1 .. MaxOversample
    bool align = false;                 // measure each frame's drift and undo it
    int reference = 0;                  // the frame the others are aligned to
    std::optional<SampleRange> columns; // the bins written and the columns aligned on
    // The columns the drift is measured on (e.g. the elastic line), within
    // `columns`; all of them by default.
    std::optional<SampleRange> alignColumns;
    double minCorrelation = 0.5; // below it a frame is added unaligned
    int maxDrift = AnyLag;       // in columns: the largest drift a frame is moved by
    // Replace cosmic-ray hits before summing: against the other frames when
    // survey() saw three or more, within each frame otherwise.
    bool cosmics = false;
    // The detector's noise: counts per photon, and the read noise in counts
    // (for cosmics, estimated from each frame when not given; for the error
    // bars, none when not given).
    double gain = 1;
    std::optional<double> readNoise;
    // The energy axis: energy = (column - zero) * dispersion; zero, when not
    // given, the centre of the main peak.
    std::optional<double> dispersion;
    std::optional<double> zero;
    // The lines run left to right: every frame (and the dark frame) is
    // turned before anything else. A transposed calibration says so itself.
    bool transposed = false;
    // What the detector's frames count for nothing (defects/DetectorMask:
    // the same pixels in every frame, of the frames' size as given, before
    // any turning; and each frame's own values by its rules): not in the
    // sums, not in a bin's pixels, not in the profiles alignment measures.
    // Without one, samples that are no number count for nothing alone. Like
    // the dark frame, runs of one series are summed with the same one.
    std::shared_ptr<const DetectorMask> mask;
};

constexpr int MaxOversample = 32;

// Without cosmics, frames are looked at for hits in one row of every this
// many: enough to notice a frame with hits, at a small part of the cost of
// reading it.
constexpr int HitLookRowStep = 8;

// What became of one frame's alignment.
namespace DriftStatus {
inline const QString Unaligned = QStringLiteral("unaligned");     // --align is off
inline const QString Reference = QStringLiteral("reference");     // the frame aligned to
inline const QString Aligned = QStringLiteral("aligned");         // moved by its drift
inline const QString Poor = QStringLiteral("poor-correlation");   // added as it is
inline const QString Beyond = QStringLiteral("beyond-max-drift"); // added as it is
// Another drift explains the frame nearly as well: added as it is.
inline const QString Ambiguous = QStringLiteral("ambiguous");
} // namespace DriftStatus

// The status a measured drift gives a frame other than the reference:
// beyond the limit, poor (nothing or too little shared, or a correlation
// below `minCorrelation`), ambiguous, or aligned.
QString driftStatus(const DriftEstimate& estimate, double minCorrelation);

struct FrameDrift {
    int index = 0;          // in the order the frames were added
    double drift = 0;       // columns to the right of the reference; measured, also when poor
    double correlation = 1; // Pearson's, of the frame's profile with the reference's
    QString status;         // one of DriftStatus
    int cosmics = 0;        // pixels replaced as cosmic-ray hits
    // Without cosmics: pixels that look like hits, in the rows looked at
    // (one of every HitLookRowStep; 0 when not looked at).
    int suspectedCosmics = 0;
    // Ambiguous: the other drifts (columns) that match nearly as well.
    std::vector<double> rivalDrifts = {};
    MaskCounts masked{}; // the frame's pixels that counted for nothing, by reason
};

struct Spectrum {
    // One entry per bin: the bin's centre in input columns (pixel j centred
    // on j), the summed counts, and the real pixels that went into it (a bin
    // covered by one pixel row of one frame counts 1; partly covered bins
    // count their covered fraction). counts / pixels * full coverage
    // normalises the edge bins.
    std::vector<double> column;
    std::vector<double> counts;
    std::vector<double> pixels;
    std::vector<double> error;  // the standard deviation of each bin's counts
    std::vector<double> energy; // empty without a dispersion
    std::vector<FrameDrift> frames;
    int width = 0; // of the frames
    int height = 0;
    int oversample = 1;
    double peakColumn = 0; // the highest bin's centre
    double fwhm = 0;       // of the main peak, in columns; NaN when it has no half-height crossing
    double totalCounts = 0;
    int poorFrames = 0;      // frames added unaligned for their poor correlation
    int beyondFrames = 0;    // frames added unaligned for a drift beyond the limit
    int ambiguousFrames = 0; // frames added unaligned for a drift that another explains as well
    int cosmics = 0;         // pixels replaced, all frames
    MaskCounts masked;       // pixels that counted for nothing, all frames, by reason
    std::optional<double> dispersion;
    double zeroColumn = 0; // of the energy axis; NaN when auto found no peak
};

// The first frame's background and noise, against which frames are looked
// at for hits when cosmics are off: one pair for the whole series.
struct HitLookLevels {
    double background = 0;
    double noise = 0;
};

// What a run of consecutive frames adds to a spectrum: its frames' drifts
// and their sums, kept apart so that runs summed elsewhere (other threads,
// other processes, other machines) can be put together into the very
// spectrum that one builder adding every frame makes, bit for bit.
struct SpectrumPartial {
    SpectrumOptions options; // the columns set once a frame is in
    int width = 0;           // of the frames; 0 while there are none
    int height = 0;
    std::vector<FrameDrift> frames;
    FrameSums sums; // over the columns' bins only
};

// Appends to `earlier` the frames of `later`, which must come right after
// them and have been made with the same options and frame size. Empty, or
// why not (and `earlier` is as it was).
QString appendPartial(SpectrumPartial& earlier, SpectrumPartial later);

// The spectrum of the frames a partial holds.
Spectrum finishSpectrum(const SpectrumPartial& partial);

// Why a dispersion and a zero make no energy axis; empty when they do.
QString energyAxisProblem(std::optional<double> dispersion, std::optional<double> zero);

// Gives a spectrum whose bins are made its energy axis: the zero column
// (`zero`, else the centre of the main peak, NaN when there is none), and
// with a dispersion the energy of every bin.
void setEnergyAxis(Spectrum& spectrum, std::optional<double> dispersion,
                   std::optional<double> zero);

class SpectrumBuilder {
public:
    // `dark`, when given, is subtracted from every frame before anything else
    // and must have the frames' size. The frames added are numbered from
    // `firstIndex`: a builder can take one run of a longer series, and the
    // reference is the series' frame `options.reference`.
    SpectrumBuilder(const Calibration& calibration, SpectrumOptions options,
                    const Frame* dark = nullptr, int firstIndex = 0);
    // Without a calibration: rows are summed as they are, and the frames'
    // size is taken from the dark frame or the first frame.
    explicit SpectrumBuilder(SpectrumOptions options, const Frame* dark = nullptr,
                             int firstIndex = 0);

    // Empty, or why the options, the calibration or the dark frame cannot
    // make a spectrum at all. add() refuses every frame while it is set.
    QString problem() const { return m_problem; }

    // With align on and a reference other than frame 0, the reference frame
    // must be given before the first add(); otherwise the first frame added
    // is the reference.
    QString setReference(FrameRef frame);

    // For a series split into runs. A frame's alignment profile (turned,
    // dark subtracted, straightened, summed over the aligned columns), as
    // add() measures drifts on; empty, or why the frame cannot be used.
    QString alignmentProfileOf(FrameRef frame, std::vector<double>& profile);
    // The drift of the frame `index` with that profile, measured as add()
    // does: against the reference profile (the first profile measured, or
    // setReferenceProfile()'s), which grows by every frame aligned. Measured
    // for the whole series in frame order, the drifts are those add() finds.
    FrameDrift measureProfile(const std::vector<double>& profile, int index);
    void setReferenceProfile(std::vector<double> profile);
    // Adds a frame with the drift measureProfile() gave it.
    QString addMeasured(FrameRef frame, FrameDrift drift);
    // The levels the look for hits judges by (the first frame's), for the
    // builders of the later runs of the series; unknown before a frame.
    std::optional<HitLookLevels> hitLookLevels() const;
    void setHitLookLevels(HitLookLevels levels);

    // The first of two passes over a series, for cosmics judged against the
    // other frames: measures the frame's drift (when aligning) and adds it,
    // so moved, to the per-pixel sum of the series. Every frame surveyed
    // must then be add()ed in the same order; add() takes the drift found
    // here.
    QString survey(FrameRef frame);
    int framesSurveyed() const { return int(m_surveyed.size()); }

    // Corrects, aligns and accumulates one frame. Empty on success, else why
    // the frame cannot be used (its size, its sample values), and the
    // spectrum is as it was.
    QString add(FrameRef frame);
    // The same for a frame whose drift is known (from the instrument's log,
    // or a test's truth): it is moved by `drift` columns, whatever align says.
    QString addWithDrift(FrameRef frame, double drift);

    // Frames given a band of rows at a time, each band used while it is
    // still in the processor's cache: for sums that need no frame whole (no
    // alignment, no cosmics, frames not turned), once a first frame was
    // added whole (the look for hits judges by its levels).
    bool takesRowBands() const;
    // Rows a band must hold beyond the rows it stands for, on either side,
    // where the frame has them: the look for hits judges a pixel by its
    // neighbours in the column.
    static constexpr int RowBandMargin = CosmicReach;
    // Adds a band of a frame; bands come in order, and the frame is added
    // with its last. Empty, or why the frame cannot be used (told at its
    // first band, before anything of it is added).
    QString addRowBand(const RowBand& band);

    int framesAdded() const { return int(m_frames.size()); }
    // Whether the last frame refused was refused for not fitting the dark
    // frame: its reason names the dark frame, whose file the caller knows.
    bool darkFrameRefused() const { return m_darkFrameRefused; }

    // What the frames added so far add to the spectrum.
    SpectrumPartial partial() const;
    // The spectrum of the frames added so far.
    Spectrum finish() const { return finishSpectrum(partial()); }

private:
    void checkOptions();
    void takeDark(const Frame* dark);
    QString check(FrameRef frame) { return check(frame.width(), frame.height()); }
    QString check(int width, int height);
    void prepareFor(int width, int height);
    std::vector<double> alignmentProfile(FrameRef frame);
    std::vector<double> alignmentProfile(std::span<const double> samples);
    FrameDrift measureDrift(FrameRef frame, int index);
    FrameDrift measureDrift(const std::vector<double>& profile, int index);
    NoiseModel cosmicsNoise();
    FrameDrift cleanAndMeasure(FrameRef frame, int index);
    void takeIntoReference(const std::vector<double>& profile, const FrameDrift& drift);
    void accumulate(FrameRef frame, FrameDrift& drift);
    void sumRows(const RowBand& band, FrameDrift& drift);
    void finishFrameSums(SampleType type);
    void accumulateCleaned(FrameRef frame, FrameDrift& drift);
    template <class T>
    void depositFrameRow(std::span<const T> row, int y, double drift, bool groupRows,
                         bool fastVariance);
    // An 8- or 16-bit row moved by whole bins, added only when none of its
    // samples reaches `top` (the first saturated value); false, with
    // nothing added, when one does.
    template <class T>
    bool depositCleanRow(std::span<const T> row, int y, double drift, bool fastVariance,
                         std::uint32_t top);
    template <class T>
    void depositCoverageAndVariance(std::span<const T> row, const BinPlacement& placement,
                                    bool fastVariance);
    template <class T> void depositFieldRow(std::span<const T> row, int y, double drift);
    template <class T>
    void addToAlignmentProfile(std::span<const T> row, int y, std::vector<double>& profile);
    void frameAsDoubles(FrameRef frame, MaskCounts* counted = nullptr);
    void takeHitLookLevels(FrameRef frame);
    void fillOthersMean(const FrameDrift& drift);
    // Takes no row before its values are looked at.
    struct NoRowUnlooked {
        template <class T> bool operator()(std::span<const T>, int) const { return false; }
    };
    template <class Visitor, class Unlooked = NoRowUnlooked>
    void forEachRow(const RowBand& band, Visitor&& visitor, MaskCounts* counted = nullptr,
                    Unlooked&& unlooked = {});
    template <class Visitor>
    void forEachRow(FrameRef frame, Visitor&& visitor, MaskCounts* counted = nullptr) {
        forEachRow(RowBand::wholeFrame(frame), visitor, counted);
    }
    template <class T> bool maskRow(std::span<const T> row, int y, MaskCounts* counted);
    void takeMask();
    bool fastVariance(SampleType type) const;
    NoiseModel noiseModel() const; // for the error bars: no read noise unless given
    void pushFrameSums();
    int nextIndex() const { return m_firstIndex + framesAdded(); }

    SpectrumOptions m_options;
    std::vector<double> m_rowShifts; // by pixel row, top first (a row calibration)
    // A field calibration: its shifts on the spectrum's bins and on the
    // columns (for the alignment), made once the frames' width is known.
    std::optional<Calibration> m_field;
    std::optional<ShiftGrid> m_grid, m_alignmentGrid;
    std::vector<double> m_edges, m_alignmentEdges;
    int m_height = 0;
    int m_width = 0;            // 0 until the first frame
    bool m_transposed = false;  // frames are turned before anything else (the calibration's)
    std::vector<double> m_dark; // dark samples as doubles, row after row
    int m_darkWidth = 0;
    QString m_problem;
    bool m_darkFrameRefused = false;
    bool m_calibrated = true;
    int m_firstIndex = 0;

    // One frame's sums, put onto m_sums once the frame is done.
    std::vector<double> m_counts;   // width * oversample bins
    std::vector<double> m_coverage; // partly covered bins, and rows with masked pixels
    std::vector<double> m_steps;    // the runs of wholly covered bins
    std::vector<double> m_row;      // one row, dark subtracted, masked pixels NaN
    std::vector<double>
        m_reference;                // the aligned frames' profiles summed, over the aligned columns
    bool m_referencePreset = false; // setReference() gave it
    std::vector<FrameDrift> m_frames;
    FrameSums m_sums;
    RowGroups m_groups;             // 8- and 16-bit rows under whole shifts
    LinearRowGroups m_linearGroups; // unsigned rows under linear shifts

    // The error bars: variance by bin; the counts before the frame, for
    // frames whose variance follows from their counts; the coverage of the
    // rows whose read noise still has to be added.
    // The dark frame's variance, per frame, apart.
    std::vector<double> m_variance, m_readCoverage, m_readSteps;
    std::vector<double> m_darkVariance;
    std::vector<double> m_rowVariance;

    // Cosmics: the frame as doubles, dark subtracted; the per-pixel sum of
    // the surveyed frames, moved by their whole drift, and how many frames
    // hold a number at each pixel; the others' mean for the frame in hand.
    std::vector<double> m_frameSamples, m_cleaned;
    std::vector<double> m_pixelSum, m_othersMean;
    std::vector<std::uint32_t> m_pixelFrames;
    std::vector<FrameDrift> m_surveyed;
    // The first frame's background and noise, for the look for hits.
    double m_background = 0;
    double m_frameNoise = 0;
    bool m_noiseKnown = false;
    // The frame whose bands are being added.
    FrameDrift m_bandFrame;

    // The pixels that count for nothing in every frame (turned with the
    // frames), the rules each frame's values are judged by, and the reasons
    // of the row in hand (0 = good).
    PixelMask m_mask;
    ValueRules m_values;
    std::vector<std::uint8_t> m_rowReasons;
};

} // namespace rowshift
