#pragma once

#include "spectrum/Spectrum.h"

#include <QImage>
#include <QString>

namespace rowshift {

// One picture of a spectrum run: the summed spectrum (against energy when
// it has an energy axis) in a band of one standard deviation either side,
// with its main peak and FWHM above, the drift of every frame against its
// number below (the reference black, aligned frames blue, frames added
// unaligned for a poor correlation or a drift beyond the limit red). Drawn
// with QPainter; the text needs a QGuiApplication.
QImage spectrumPlot(const Spectrum& spectrum, const QString& title);

} // namespace rowshift
