#pragma once

#include <QStringList>

namespace rowshift {

class Console;

// rowshift-cli fit --points FILE [--order N] [-o TABLE] [--json]
int runFit(const QStringList& arguments, Console& console);

} // namespace rowshift
