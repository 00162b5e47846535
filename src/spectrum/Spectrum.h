#pragma once

#include "find/CurvatureFinder.h"
#include "frame/Frame.h"
#include "imageops/FrameShift.h"
#include "model/Calibration.h"
#include "spectrum/FrameSums.h"
#include "spectrum/RowGroups.h"

#include <QString>

#include <optional>
#include <vector>

// The spectrum of a series: every frame straightened by the calibration's
// row shifts, optionally aligned against the drift between frames, and its
// rows summed down the columns, onto a grid of `oversample` bins per column.
// Frames are added one at a time and dropped, so memory stays that of a
// frame or two whatever the length of the series.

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
    double minCorrelation = 0.5;        // below it a frame is added unaligned
    int maxDrift = 10;                  // in columns: the largest drift looked for
};

constexpr int MaxOversample = 32;

// What became of one frame's alignment.
namespace DriftStatus {
inline const QString Unaligned = QStringLiteral("unaligned");   // --align is off
inline const QString Reference = QStringLiteral("reference");   // the frame aligned to
inline const QString Aligned = QStringLiteral("aligned");       // moved by its drift
inline const QString Poor = QStringLiteral("poor-correlation"); // added as it is
} // namespace DriftStatus

struct FrameDrift {
    int index = 0;          // in the order the frames were added
    double drift = 0;       // columns to the right of the reference; measured, also when poor
    double correlation = 1; // Pearson's, of the frame's profile with the reference's
    QString status;         // one of DriftStatus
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
    std::vector<FrameDrift> frames;
    int width = 0; // of the frames
    int height = 0;
    int oversample = 1;
    double peakColumn = 0; // the highest bin's centre
    double fwhm = 0;       // of the main peak, in columns; NaN when it has no half-height crossing
    double totalCounts = 0;
    int poorFrames = 0; // frames added unaligned for their poor correlation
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

class SpectrumBuilder {
public:
    // `dark`, when given, is subtracted from every frame before anything else
    // and must have the frames' size. The frames added are numbered from
    // `firstIndex`: a builder can take one run of a longer series, and the
    // reference is the series' frame `options.reference`.
    SpectrumBuilder(const Calibration& calibration, SpectrumOptions options,
                    const Frame* dark = nullptr, int firstIndex = 0);

    // Empty, or why the options, the calibration or the dark frame cannot
    // make a spectrum at all. add() refuses every frame while it is set.
    QString problem() const { return m_problem; }

    // With align on and a reference other than frame 0, the reference frame
    // must be given before the first add(); otherwise the first frame added
    // is the reference.
    QString setReference(const Frame& frame);
    // The same with the reference's alignment profile, which another
    // builder's referenceProfile() gave: the runs of one series need the
    // reference frame only once.
    QString setReferenceProfile(std::vector<double> profile);
    // The profile frames are aligned to: empty until the reference is known.
    const std::vector<double>& referenceProfile() const { return m_reference; }

    // Corrects, aligns and accumulates one frame. Empty on success, else why
    // the frame cannot be used (its size, its sample values), and the
    // spectrum is as it was.
    QString add(const Frame& frame);
    // The same for a frame whose drift is known (from the instrument's log,
    // or a test's truth): it is moved by `drift` columns, whatever align says.
    QString addWithDrift(const Frame& frame, double drift);

    int framesAdded() const { return int(m_frames.size()); }

    // What the frames added so far add to the spectrum.
    SpectrumPartial partial() const;
    // The spectrum of the frames added so far.
    Spectrum finish() const { return finishSpectrum(partial()); }

private:
    QString check(const Frame& frame);
    void prepareFor(const Frame& frame);
    std::vector<double> alignmentProfile(const Frame& frame);
    FrameDrift measureDrift(const Frame& frame);
    void accumulate(const Frame& frame, double drift);
    int nextIndex() const { return m_firstIndex + framesAdded(); }
    template <class Visitor> void forEachRow(const Frame& frame, Visitor&& visitor);

    SpectrumOptions m_options;
    std::vector<double> m_rowShifts; // by pixel row, top first
    int m_height = 0;
    int m_width = 0;            // 0 until the first frame
    std::vector<double> m_dark; // dark samples as doubles, row after row
    int m_darkWidth = 0;
    QString m_problem;
    int m_firstIndex = 0;

    // One frame's sums, put onto m_sums once the frame is done.
    std::vector<double> m_counts;    // width * oversample bins
    std::vector<double> m_coverage;  // partly covered bins, and rows with masked pixels
    std::vector<double> m_steps;     // the runs of wholly covered bins
    std::vector<double> m_row;       // one row, dark subtracted
    std::vector<double> m_reference; // the reference's profile over the aligned columns
    std::vector<FrameDrift> m_frames;
    FrameSums m_sums;
    RowGroups m_groups; // 8- and 16-bit rows under whole shifts
};
