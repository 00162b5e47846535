#pragma once

#include "find/CurvatureFinder.h"

#include <QString>

namespace rowshift {

// What the finder's refusal means for someone at the window: the reason
// as the finder gives it, then the controls of the side panel that help.
QString findFailureText(FindRefusal refusal, const QString& reason);

} // namespace rowshift
