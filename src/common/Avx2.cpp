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

} // namespace rowshift
