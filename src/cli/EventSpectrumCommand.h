#pragma once

#include <QStringList>

class Console;

// rowshift-cli spectrum --events: photon events straightened and histogrammed.
int runSpectrumEvents(const QStringList& arguments, Console& console);
