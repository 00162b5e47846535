#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli centroid: single photons found in CCD frames.
int runCentroid(const QStringList& arguments, Console& console);

} // namespace rowshift
