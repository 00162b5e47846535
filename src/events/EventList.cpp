#include "events/EventList.h"

#include <algorithm>
#include <cmath>

namespace rowshift {

void EventList::transpose() {
    std::swap(x, y);
}

void EventList::append(const EventList& other) {
    if (weight.empty() && !other.weight.empty())
        weight.assign(x.size(), 1.0);
    x.insert(x.end(), other.x.begin(), other.x.end());
    y.insert(y.end(), other.y.begin(), other.y.end());
    if (!weight.empty()) {
        if (other.weight.empty())
            weight.insert(weight.end(), other.size(), 1.0);
        else
            weight.insert(weight.end(), other.weight.begin(), other.weight.end());
    }
}

namespace {

// The pixel a coordinate falls on (pixel j covers j - 0.5 .. j + 0.5).
int pixelOf(double coordinate) {
    return int(std::floor(coordinate + 0.5));
}

} // namespace

DetectorSize detectorSizeOf(const EventList& events) {
    DetectorSize size{1, 1};
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Readers refuse coordinates beyond the frame limits, so these fit an int.
        size.width = std::max(size.width, pixelOf(events.x[i]) + 1);
        size.height = std::max(size.height, pixelOf(events.y[i]) + 1);
    }
    return size;
}

} // namespace rowshift
