#include "find/CurvatureFinder.h"

FindResult findCurvature(const Frame& frame, const FindOptions& options) {
    (void)frame;
    (void)options;
    FindResult result;
    result.error = QStringLiteral("finding the curvature is not built yet.");
    return result;
}
