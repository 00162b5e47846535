#pragma once

#include "frame/Frame.h"

#include <QImage>
#include <QVector>

namespace rowshift {

// How a frame's samples become grey levels or colours on the screen: a
// range of sample values, a stretch within it and a colour map. Plain
// functions over frames, so that what the window shows is tested without a
// window.

enum class Stretch { Linear, Sqrt, Log };
enum class ColourMap { Grey, Perceptual };

struct DisplayRange {
    double low = 0;
    double high = 1;
    friend bool operator==(const DisplayRange&, const DisplayRange&) = default;
};

struct DisplaySettings {
    DisplayRange range;
    Stretch stretch = Stretch::Linear;
    ColourMap colours = ColourMap::Grey;
};

// The range the window starts with: from the 0.5th to the 99.5th percentile
// of the finite samples. A sparse frame (photon events, mostly zeros) has
// both percentiles at its background; its top is then the 99.5th percentile
// of the samples above the background, so the photons show. high > low
// always (a flat frame gets a range one count wide).
DisplayRange autoContrast(const Frame& frame);

// Where `value` falls on the screen's scale, 0 (low and below) to 1 (high
// and above), after the stretch. NaN maps to 0.
double displayLevel(double value, const DisplaySettings& settings);

// 256 colours, index 0 for the lowest level: grey, or a perceptually
// uniform map from dark blue through green to yellow.
QVector<QRgb> colourTable(ColourMap map);

// The frame shrunk by `factor` in each direction, each output sample the
// largest of the (up to) factor x factor samples it covers, so that a single
// bright pixel (a photon) survives any zoom. Edge blocks cover what is left.
// factor 1 returns the frame as it is.
Frame maxPooled(const Frame& frame, int factor);

// The frame as an 8-bit indexed image with the settings' colour table, one
// image pixel per sample.
QImage displayImage(const Frame& frame, const DisplaySettings& settings);

// Sample (x, y) (pixel column, pixel row from the top) as a double.
double sampleAt(const Frame& frame, int x, int y);

} // namespace rowshift
