#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli apply --table TABLE -o OUTDIR [--jobs N] [--keep-depth] IMAGE...
// rowshift-cli apply --calibration CAL.json -o OUTDIR [--shift whole|linear]
//                    [--fill VALUE|nan] [--jobs N] IMAGE...
int runApply(const QStringList& arguments, Console& console);

} // namespace rowshift
