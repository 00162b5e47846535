#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli spectrum --events: photon events straightened and histogrammed.
int runSpectrumEvents(const QStringList& arguments, Console& console);

} // namespace rowshift
