/*
 * Tells once per process, through cached static locals, whether the processor supports AVX2 or the
 * whole AVX-512 feature set those builds need; without such a build the answer is false.
 */
#include "common/Avx2.h"

namespace rowshift {

bool processorHasAvx2() {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

bool processorHasAvx512() {
#ifdef ROWSHIFT_HAS_AVX512_BUILD
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    return has;
#else
    return false;
#endif
}

} // namespace rowshift
