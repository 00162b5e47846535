#pragma once

#include "find/CurvatureFinder.h"
#include "frame/Frame.h"

#include <optional>
#include <vector>

namespace rowshift {

// Lines that bend differently across the frame (the lines of a long-slit
// arc, the analysers of an emission spectrometer) are straightened by one
// shift s(x, y) that depends on the column as well: every line that stands
// out of the coarsely straightened column sum is traced on its own, as find
// traces the strongest, and a low-order Legendre surface is fitted to all
// their traces, its orders chosen by leaving each line out in turn. The
// surface is used only where it fits the lines better than the strongest
// line's own curve by more than their noise.

// The most lines measured; more say little more about a smooth field.
constexpr int MaxFieldLines = 12;
// A field is fitted to this many lines at least.
constexpr int MinimumFieldLines = 3;
// How much better (RMS, px) the field must place the worst-placed line than
// the single curve does before it is used: less widens no line measurably
// (a quarter of a pixel adds under 1 % to a line of 3 px FWHM).
constexpr double FieldGainNeeded = 0.25;

// Traces every line and fits the field. `frame` is as find measures it
// (defects filled, turned when transposed); the lines are the peaks of
// `straightSum` (the column sum coarsely straightened, one per column) at
// least three widths of the strongest line (`lineFwhm`) apart; `single` is
// find's result for the strongest line. With FindModel::Auto the field replaces the single
// curve in `single` only where it is clearly better; with Field wherever
// it can be fitted (else a refusal); with Rows nothing is done. The report
// gains every line's positions and widths and the model chosen.
void searchField(const Frame& frame, const FindOptions& options,
                 const std::vector<double>& straightSum, double lineFwhm, FindResult& single);

} // namespace rowshift
