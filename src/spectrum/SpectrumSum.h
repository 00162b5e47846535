#pragma once

#include "frame/Frame.h"
#include "model/Calibration.h"
#include "spectrum/FrameSequence.h"
#include "spectrum/Spectrum.h"

#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace rowshift {

// Frames of a series summed into a spectrum, whoever reads them: the one
// order of SpectrumBuilder's calls (the reference frame first, a survey of
// every frame when cosmics are judged against the others, the first frame
// whole and the others a band of rows at a time where nothing needs them
// whole) that the command line, the frames window and the Python module
// all use, for a whole series or for a run of one.

struct SumSetup {
    std::optional<Calibration> calibration; // none: rows summed as they are
    SpectrumOptions options;
    const Frame* dark = nullptr; // subtracted from every frame first
    // For a run of a longer series: the levels of the series' first frame,
    // which the look for hits judges every frame by (without cosmics), and,
    // with align, every frame's drift as measured over the whole series (one
    // per frame of the run, in order), which moves it instead of a drift
    // measured here.
    std::optional<HitLookLevels> hitLook;
    std::optional<std::vector<FrameDrift>> drifts;
};

// Why frames could not be summed, for each front end to word.
struct SumFailure {
    enum class Kind {
        None,
        Setup,     // the options, the calibration or the dark frame make no spectrum at all
        Reading,   // a frame could not be read: the reader's message, naming the input
        Frame,     // frame `frame` was refused (its size, its samples); the reason names no frame
        DarkFrame, // frame `frame` does not fit the dark frame; the reason names no file
        Cancelled, // the progress callback asked to stop
    };
    Kind kind = Kind::None;
    int frame = -1; // its index in the series, for Frame and DarkFrame
    QString reason;
};

// Told before each frame is taken: its index in the series and the pass
// over the frames (0, and 1 for the second pass when cosmics judged against
// the other frames read them twice). It returns false to stop the sum.
using SumProgress = std::function<bool(int index, int pass)>;

struct PartialSum {
    SpectrumPartial partial;
    SumFailure failure;
    // The levels the run looked at its frames for hits by: its first
    // frame's when the setup gave none; unknown with a dark frame or cosmics.
    std::optional<HitLookLevels> hitLook;

    bool ok() const { return failure.kind == SumFailure::Kind::None; }
};

// Frames first .. last of the series (the indices the sequence numbers them
// by) summed into what they add to the spectrum. The reference frame, when
// aligning without measured drifts, must be among them, and a run that does
// not start the series takes its hit-look levels from the setup. Stops at
// the first frame that fails.
PartialSum sumFrames(FrameSequence& frames, int first, int last, const SumSetup& setup,
                     const SumProgress& progress = {});

struct SpectrumSum {
    Spectrum spectrum;
    SumFailure failure;

    bool ok() const { return failure.kind == SumFailure::Kind::None; }
};

// The spectrum of frames 0 .. count - 1.
SpectrumSum sumSpectrum(FrameSequence& frames, int count, const SumSetup& setup,
                        const SumProgress& progress = {});

struct ProfilesSum {
    std::vector<std::vector<double>> profiles; // one a frame, in order
    SumFailure failure;

    bool ok() const { return failure.kind == SumFailure::Kind::None; }
};

// For a series aligned in runs: the alignment profiles of frames first ..
// last (each turned, dark subtracted, straightened by exact shifts and
// summed over the aligned columns), from which the drifts of the whole
// series are then measured in frame order (driftsOfProfiles) and handed to
// every run as SumSetup::drifts. The setup's options are taken as aligning.
ProfilesSum alignmentProfiles(FrameSequence& frames, int first, int last, const SumSetup& setup);

struct ProfileDrifts {
    std::vector<FrameDrift> drifts; // one a profile, in order
    SumFailure failure;             // only Setup: the options align nothing

    bool ok() const { return failure.kind == SumFailure::Kind::None; }
};

// The drift of every frame of a series from its alignment profile (frame i
// is profiles[i]), measured as a sum of the whole series measures them: in
// frame order, against the reference frame's profile (options.reference)
// grown by every frame aligned. The options are taken as aligning.
ProfileDrifts driftsOfProfiles(std::span<const std::vector<double>> profiles,
                               SpectrumOptions options);

} // namespace rowshift
