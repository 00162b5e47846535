#pragma once

#include "events/EventList.h"
#include "find/CurvatureFinder.h"
#include "model/Calibration.h"
#include "spectrum/Spectrum.h"

#include <QString>

#include <optional>
#include <span>

namespace rowshift {

// The spectrum of photon events: every photon moved left by the
// calibration's exact shift at its own height (for a calibration whose shift
// varies along the rows, at the column it lands on, where the frames' pixels
// land too; no pixel is rebinned, so nothing is lost to the pixel grid) and
// counted in bins of 1/K column. Each
// event list is one exposure, aligned against the reference list as frames
// are by SpectrumBuilder.

struct EventSpectrumOptions {
    int oversample = 1;                 // 1 .. MaxOversample
    bool align = false;                 // measure each list's drift and undo it
    int reference = 0;                  // the list the others are aligned to
    std::optional<SampleRange> columns; // the bins written and the columns aligned on
    // The columns the drift is measured on (e.g. the elastic line), within
    // `columns`; all of them by default.
    std::optional<SampleRange> alignColumns;
    double minCorrelation = 0.5; // below it a list is added unaligned
    int maxDrift = 10;           // in columns
    // The detector's size, where photons count: 0 for the calibration's.
    // Heights beyond the calibration's take the shift as it extrapolates.
    int width = 0;
    int height = 0;
    // The energy axis, as for frames: energy = (column - zero) * dispersion;
    // zero, when not given, the centre of the main peak.
    std::optional<double> dispersion;
    std::optional<double> zero;
};

struct EventSpectrumResult {
    // column, counts (the photons' weights summed), pixels (the detector
    // rows that reach the bin once moved, over all lists: as for frames, so
    // counts / pixels evens out the edges), frames (one per list).
    Spectrum spectrum;
    std::size_t outside = 0; // photons that landed beyond the calibration's frame
    QString error;           // empty on success
    bool ok() const { return error.isEmpty(); }
};

// Whether event lists are swapped (x for y) before their spectrum: when
// asked, or when the calibration was found from swapped events (it says
// so), as frames follow a transposed calibration.
bool eventsSwapped(bool asked, const std::optional<Calibration>& calibration);

// The frame is options.width x options.height, else the calibration's;
// photons beyond it are counted in `outside` and left out. A field
// calibration needs a frame of its own width.
EventSpectrumResult eventSpectrum(std::span<const EventList> lists, const Calibration& calibration,
                                  const EventSpectrumOptions& options);

// Without a calibration, for straight lines: every photon is counted where
// it landed. The frame is options.width x options.height, else just large
// enough for every photon of every list.
EventSpectrumResult eventSpectrum(std::span<const EventList> lists,
                                  const EventSpectrumOptions& options);

} // namespace rowshift
