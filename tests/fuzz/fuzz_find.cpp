// Any frame through findCurvature: the first bytes choose the size (up to
// 64 x 64), the sample type and the options, the rest are the samples (as
// many as there are, the others 0), so float32 frames bring NaNs and
// infinities too. A refusal comes with a message; a result has one finite
// shift per row, none below 0, and a trace of positions inside the frame.

#include "FuzzCheck.h"

#include "find/CurvatureFinder.h"

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace rowshift;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const int width = data[0] % 64 + 1;
    const int height = data[1] % 64 + 1;
    const auto type = SampleType(data[2] % 5);
    FindOptions options;
    options.feature = FeaturePolarity(data[3] % 3);
    options.bin = (data[3] >> 2) % 8 + 1;
    if (const int order = data[3] >> 5; order < 7)
        options.order = order;
    Frame frame(width, height, type);
    const std::size_t available = std::min(frame.bytes().size(), size - 4);
    std::memcpy(frame.bytes().data(), data + 4, available);

    const FindResult result = findCurvature(frame, options);
    if (!result.ok()) {
        FUZZ_REQUIRE(!result.error.isEmpty());
        return 0;
    }
    const FindReport& report = result.report;
    FUZZ_REQUIRE(int(report.shifts.size()) == height);
    FUZZ_REQUIRE(std::all_of(report.shifts.begin(), report.shifts.end(), [](double s) {
        return std::isfinite(s) && s >= -1e-6 * (1 + std::abs(s));
    }));
    FUZZ_REQUIRE(!report.trace.empty());
    for (const TracePoint& point : report.trace)
        FUZZ_REQUIRE(point.x >= 0 && point.x <= width - 1 && point.y >= 0 && point.y <= height - 1);
    FUZZ_REQUIRE(!findReportJson(report).isEmpty());
    return 0;
}
