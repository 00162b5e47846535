#pragma once

#include "frame/Frame.h"

#include <span>

namespace rowshift {

// Moving the rows of a frame sideways by real-valued shifts: row r moves
// left by shifts[r] pixels (a negative shift moves it right).

enum class ShiftKind {
    // By floor(s + 0.5) whole pixels, as the window's CORRECT does: samples
    // are moved, never changed.
    Whole,
    // By s exactly: output pixel j covers the source interval [j + s,
    // j + s + 1) and takes the overlap-weighted share of the (at most two)
    // source pixels under it. For a shift this is linear interpolation and
    // flux-conserving rebinning at once, so a row keeps its sum apart from
    // what leaves at the edge. Integer samples round to nearest and clamp to
    // their range.
    Linear,
};

// What vacated pixels take: 0 by default (detector counts must not gain
// fake counts); NaN only for float32 frames. A pixel only partly covered by
// the frame takes its covered share plus fill times the uncovered part (the
// uncovered part counts as 0 when the fill is NaN, so no real signal is
// dropped). Integer frames take the fill rounded and clamped to their range.
struct ShiftOptions {
    ShiftKind kind = ShiftKind::Whole;
    double fill = 0;
};

// The builds of the loop that blends two neighbouring samples in a linear
// shift of 8- and 16-bit rows: Best takes the AVX2 build when the processor
// has it and the plain one otherwise. Both give the same bits; naming one is
// for comparing them.
enum class BlendBuild { Best, Plain, Avx2 };

// False for Avx2 on a processor (or a build) without it; asked for there,
// the plain build runs.
bool blendBuildAvailable(BlendBuild build);

// One row: out[j] from in shifted left by `shift`. in and out have the same
// length and must not overlap.
template <class T>
void shiftRow(std::span<const T> in, std::span<T> out, double shift, ShiftOptions options,
              BlendBuild build = BlendBuild::Best);

// Every row of `in` moved by its shift into `out`, which must have the
// frame's size and type (it is overwritten; keeping one output frame across
// a series saves a page-faulting allocation per frame). shiftsByRow holds
// one shift per pixel row, row 0 at the top.
void shiftFrameInto(const Frame& in, Frame& out, std::span<const double> shiftsByRow,
                    ShiftOptions options);

// The same into a new frame.
Frame shiftedFrame(const Frame& in, std::span<const double> shiftsByRow, ShiftOptions options);

} // namespace rowshift
