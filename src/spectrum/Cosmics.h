#pragma once

#include "spectrum/NoiseModel.h"

#include <span>

namespace rowshift {

// Cosmic-ray hits: pixels far above what the rest of the data say for them,
// judged in units of their expected noise, never by a fixed count, so the
// same rule serves a photon-counting frame (counts are photons) and an
// integrating CCD (hundreds of counts of bias and read noise).
//
// A pixel's noise unit is sqrt(readNoise^2 + gain * (expected - background)
// + gain^2): Poisson in the signal above the frame's background level, the
// read noise, and one photon's worth at least, so that isolated pixels of a
// few photons in a sparse frame stay far below the threshold.

// A pixel is judged by the pixels up to this many rows above and below it.
constexpr int CosmicReach = 3;

// A frame of `width` x `height` samples, row after row.
struct FrameSamples {
    std::span<double> samples;
    int width = 0;
    int height = 0;
};

// How many noise units above its expectation make a pixel a hit. At 6 a
// frame of four million pixels of pure noise has no false hit, while a hit
// of a few hundred counts on a background of a few counts is far beyond.
constexpr double CosmicThreshold = 6;

// The noise of the frame's background as the frame shows it: the robust
// spread of the differences between vertically adjacent pixels over every
// `rowStep`th row, divided by sqrt 2. Photon-counting frames, mostly
// zeros, give 0.
double estimatedReadNoise(const FrameSamples& frame, int rowStep = 1);

// The frame's background level: the median of every `rowStep`th row.
double backgroundLevel(const FrameSamples& frame, int rowStep = 1);

// backgroundLevel and estimatedReadNoise of the rows y = 0, rowStep,
// 2 rowStep, ... of a frame of unsigned 8- or 16-bit `samples`: the median of
// those rows, and the noise from each one's differences to the row below it.
// Counted in histograms of the whole-number values, they are the same
// numbers as the two functions give on those rows as doubles, without the
// copies.
struct BackgroundAndNoise {
    double background = 0;
    double noise = 0;
};
template <class T>
BackgroundAndNoise sampledBackgroundAndNoise(std::span<const T> samples, int width, int height,
                                             int rowStep);

// Replaces the hits of one frame judged by the frame alone, and returns
// how many pixels it replaced. Spectral lines run from top to bottom, so a
// pixel's expectation is taken along the line: the median of the three
// pixels above it and the median of the three below, in its column and in
// the two beside it (the line moved in each row by the difference of
// `rowShifts`, the calibration's row shifts by pixel row; straight when
// empty). A hit is sharper than any line allows, along the line and across
// it. Along: far above all six medians (a pixel at the edge of a lit region
// is not above the side it shares its light with, nor a pixel of a bending
// line above the column the line comes from), the noise unit being the
// larger of the counting noise and the scatter of the six pixels along its
// line about their median (a line's own unevenness). Across: far above what
// its row says, each neighbour in the row telling how much brighter the row
// is than its column (as a ratio where the column holds light, as an excess
// where it does not), the less of the two, so that a row brighter as a
// whole, across a line too, is no hit. Pixels without a row above or below
// them (the frame's first and last rows) are left alone. A hit is replaced
// by the mean of the two medians of its own column. Repeated while hits are
// found (at most a few times), so that short tracks are taken from their
// middle or their ends inwards. NaN samples are left alone.
int replaceCosmicsInFrame(FrameSamples frame, const NoiseModel& noise,
                          std::span<const double> rowShifts = {});

// How many pixels of every `rowStep`th row of a frame of any sample type
// (`samples`, row after row) replaceCosmicsInFrame would call hits in its
// first pass, without changing it: the look that tells a user a frame seems
// to hold hits. Only pixels above both column neighbours by the threshold in
// the smallest noise unit are judged, so a look costs little beside reading
// the frame.
// `background` and the noise's read noise come from the caller (one
// estimate serves a series).
template <class T>
int countCosmicsInFrame(std::span<const T> samples, int width, int height, double background,
                        const NoiseModel& noise, int rowStep = 1);
// The same for pixel row y alone (0 for the first and last rows), for a
// caller that looks at rows as it passes them.
template <class T>
int countCosmicsInRow(std::span<const T> samples, int width, int height, int y, double background,
                      const NoiseModel& noise);

// Against the other frames, a pixel is judged along its line over this
// many rows above and below: a track shorter than about this along the line
// is never taken for the line.
constexpr int LineReach = 16;

// Replaces the hits of one frame judged by the other frames of a series:
// `othersMean` holds, for the same pixels, the mean of `others` other
// frames moved onto this one. A pixel is a hit when it is far above the
// others' mean, scaled to the frame's level, at its own column and at either
// neighbour (a line that the alignment left a fraction of a column apart is
// not a hit), the noise of that mean included, and when it is also a hit in
// its own frame as replaceCosmicsInFrame judges, but along LineReach rows of
// its line (`rowShifts` as there) rather than three: frames of a series are
// rarely exact repeats, and a line that is merely brighter in one frame, or
// new in it, or the edge of its light a row higher, is no hit, while a
// track of any direction that the other frames do not show is, a track
// down a column too. A hit takes the others' scaled mean at its column.
// Pixels that no other frame covers (NaN in `othersMean`) are judged by the
// frame alone. Repeated like replaceCosmicsInFrame; returns how many pixels
// it replaced.
int replaceCosmicsAgainstOthers(FrameSamples frame, std::span<const double> othersMean, int others,
                                const NoiseModel& noise, std::span<const double> rowShifts = {});

} // namespace rowshift
