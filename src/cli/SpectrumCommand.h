#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli spectrum --calibration CAL.json [options] INPUT...
int runSpectrum(const QStringList& arguments, Console& console);

} // namespace rowshift
