#pragma once

#include <QStringList>

class Console;

// rowshift-cli centroid: single photons found in CCD frames.
int runCentroid(const QStringList& arguments, Console& console);
