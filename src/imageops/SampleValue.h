#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace rowshift {

// A real value as a sample of type T: rounded to nearest with halves up (as
// the window rounds shifts), clamped to T's range; NaN becomes 0 for
// integer samples.
template <class T> T toSample(double value) {
    if constexpr (std::is_floating_point_v<T>) {
        return T(value);
    } else {
        if (std::isnan(value))
            return T(0);
        constexpr double low = double(std::numeric_limits<T>::lowest());
        constexpr double high = double(std::numeric_limits<T>::max());
        return T(std::clamp(std::floor(value + 0.5), low, high));
    }
}

// The arithmetic type of the interpolation: float is exact enough for 8-
// and 16-bit samples and float32 frames, and twice as fast; 32-bit integers
// need double.
template <class T>
using WorkType = std::conditional_t<(sizeof(T) <= 2 || std::is_floating_point_v<T>), float, double>;

} // namespace rowshift
