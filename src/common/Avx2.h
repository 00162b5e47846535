#pragma once

namespace rowshift {

// A few hot loops are compiled twice: for the x86-64 baseline every build
// targets, and with AVX2 allowed (twice the width of a vector step), the
// latter chosen at run time on processors that have it. Both builds of a
// loop are the same source, inlined into a function marked ROWSHIFT_AVX2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ROWSHIFT_HAS_AVX2_BUILD 1
#define ROWSHIFT_AVX2 __attribute__((target("avx2")))
#endif

// Whether this processor runs AVX2 code (false where there is no such build).
bool processorHasAvx2();

} // namespace rowshift
