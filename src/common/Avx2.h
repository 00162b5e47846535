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

// The hottest are compiled a third time, with AVX-512 (twice AVX2's width
// again), where the compiler can be told to keep multiplies and additions
// apart: fused multiply-adds would round otherwise than the other builds.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ROWSHIFT_HAS_AVX512_BUILD 1
#define ROWSHIFT_AVX512                                                                            \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,prefer-vector-width=512"),           \
                   optimize("fp-contract=off")))
#endif

// Whether this processor runs AVX2 code (false where there is no such build).
bool processorHasAvx2();
// Whether it runs that AVX-512 code (false where there is no such build).
bool processorHasAvx512();

} // namespace rowshift
