#pragma once

#include "find/CurvatureFinder.h"

#include <QString>

namespace rowshift {

// find's report for people, as lines for standard error.
QString findReportText(const FindReport& report);

} // namespace rowshift
