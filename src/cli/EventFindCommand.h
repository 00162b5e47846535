#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli find --events: the curvature fitted to photon events.
int runFindEvents(const QStringList& arguments, Console& console);

} // namespace rowshift
