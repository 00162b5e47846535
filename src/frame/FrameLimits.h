#pragma once

#include <cstddef>

namespace rowshift {

// The most samples a frame read from a file may have (a 32768 x 32768
// frame): a header asking for more is refused before any memory is set
// aside for it.
constexpr std::size_t MaxFrameSamples = std::size_t(1) << 30;

} // namespace rowshift
