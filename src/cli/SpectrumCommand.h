#pragma once

#include <QStringList>

class Console;

// rowshift-cli spectrum --calibration CAL.json [options] INPUT...
int runSpectrum(const QStringList& arguments, Console& console);
