#pragma once

#include "find/CurvatureFinder.h"

#include <QImage>
#include <QString>

namespace rowshift {

// One figure of what find did, to read at a glance: the frame as it was
// measured (`recorded` turned when find measured it transposed; scaled to
// fit, contrast stretched over its good pixels) with the masked pixels, the
// measured trace, the rejected points and the fitted curve over it; the
// residuals against y beside it, on the same heights; and the column sum
// before and after correction, with their FWHMs, below.
//
// Text needs fonts, and fonts need a QGuiApplication (on any platform, the
// offscreen one included): the caller makes sure there is one.
QImage findPlot(const Frame& recorded, const FindResult& result, const QString& title);

} // namespace rowshift
