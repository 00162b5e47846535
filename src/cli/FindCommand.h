#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli find IMAGE [options]: finds the curvature of the feature in
// one frame and writes the calibration, a report and, if asked, a figure.
int runFind(const QStringList& arguments, Console& console);

} // namespace rowshift
