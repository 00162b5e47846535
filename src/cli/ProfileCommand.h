#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli profile IMAGE [-o FILE]
int runProfile(const QStringList& arguments, Console& console);

} // namespace rowshift
