#pragma once

#include "common/Avx2.h"

#include <cstdint>

#ifdef ROWSHIFT_HAS_AVX2_BUILD
#include <immintrin.h>
#endif

// Vectors of single-precision lanes for the remap of rows whose shift
// changes along them: its loops are written once over a Lanes type and
// built for AVX2 (8 lanes) and AVX-512 (16), each picked at run time where
// the processor has it. Every operation is IEEE single precision, the
// multiplications and additions kept apart, so every build of a loop gives
// the same bits as the plain one written lane by lane.
namespace rowshift::lanes {

#define ROWSHIFT_LANE_AVX2 [[gnu::always_inline]] ROWSHIFT_AVX2 static inline

#ifdef ROWSHIFT_HAS_AVX2_BUILD
struct Avx2 {
    static constexpr int Width = 8;
    using Floats = __m256;

    ROWSHIFT_LANE_AVX2 Floats splat(float v) { return _mm256_set1_ps(v); }
    ROWSHIFT_LANE_AVX2 Floats load(const float* p) { return _mm256_loadu_ps(p); }
    ROWSHIFT_LANE_AVX2 void store(float* p, Floats v) { _mm256_storeu_ps(p, v); }
    ROWSHIFT_LANE_AVX2 Floats add(Floats a, Floats b) { return _mm256_add_ps(a, b); }
    ROWSHIFT_LANE_AVX2 Floats sub(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
    ROWSHIFT_LANE_AVX2 Floats mul(Floats a, Floats b) { return _mm256_mul_ps(a, b); }
    ROWSHIFT_LANE_AVX2 Floats min(Floats a, Floats b) { return _mm256_min_ps(a, b); }
    ROWSHIFT_LANE_AVX2 Floats max(Floats a, Floats b) { return _mm256_max_ps(a, b); }
    // first, first + 1, ..., as floats.
    ROWSHIFT_LANE_AVX2 Floats count(int first) {
        return _mm256_cvtepi32_ps(
            _mm256_add_epi32(_mm256_set1_epi32(first), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    }
    // Truncated to whole numbers, as floats.
    ROWSHIFT_LANE_AVX2 Floats truncate(Floats v) {
        return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(v));
    }
    ROWSHIFT_LANE_AVX2 Floats floor(Floats v) { return _mm256_floor_ps(v); }
    // Whether every lane of `lowest` is at least `from` and every lane of
    // `highest` below `to`.
    ROWSHIFT_LANE_AVX2 bool allWithin(Floats lowest, Floats highest, float from, float to) {
        const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(lowest, splat(from), _CMP_GE_OQ),
                                            _mm256_cmp_ps(highest, splat(to), _CMP_LT_OQ));
        return _mm256_movemask_ps(inside) == 0xff;
    }
    // Whether a lane lies outside [from, to].
    ROWSHIFT_LANE_AVX2 bool anyOutside(Floats v, float from, float to) {
        const __m256 outside = _mm256_or_ps(_mm256_cmp_ps(v, splat(from), _CMP_LT_OQ),
                                            _mm256_cmp_ps(v, splat(to), _CMP_GT_OQ));
        return _mm256_movemask_ps(outside) != 0;
    }
    ROWSHIFT_LANE_AVX2 Floats samples(const std::uint16_t* p) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    ROWSHIFT_LANE_AVX2 Floats samples(const std::uint8_t* p) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
    // Non-negative values within the type's range, truncated as T(v) does.
    ROWSHIFT_LANE_AVX2 __m128i words(Floats v) {
        const __m256i i = _mm256_cvttps_epi32(v);
        return _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    }
    ROWSHIFT_LANE_AVX2 void storeSamples(std::uint16_t* p, Floats v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), words(v));
    }
    ROWSHIFT_LANE_AVX2 void storeSamples(std::uint8_t* p, Floats v) {
        const __m128i w = words(v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(w, w));
    }
    // Before plain SSE code runs: it pays for vector registers whose upper
    // halves are in use.
    ROWSHIFT_LANE_AVX2 void leave() { _mm256_zeroupper(); }
};
#endif

#undef ROWSHIFT_LANE_AVX2

#ifdef ROWSHIFT_HAS_AVX512_BUILD
#define ROWSHIFT_LANE_AVX512 [[gnu::always_inline]] ROWSHIFT_AVX512 static inline

struct Avx512 {
    static constexpr int Width = 16;
    using Floats = __m512;

    ROWSHIFT_LANE_AVX512 Floats splat(float v) { return _mm512_set1_ps(v); }
    ROWSHIFT_LANE_AVX512 Floats load(const float* p) { return _mm512_loadu_ps(p); }
    ROWSHIFT_LANE_AVX512 void store(float* p, Floats v) { _mm512_storeu_ps(p, v); }
    ROWSHIFT_LANE_AVX512 Floats add(Floats a, Floats b) { return _mm512_add_ps(a, b); }
    ROWSHIFT_LANE_AVX512 Floats sub(Floats a, Floats b) { return _mm512_sub_ps(a, b); }
    ROWSHIFT_LANE_AVX512 Floats mul(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    ROWSHIFT_LANE_AVX512 Floats min(Floats a, Floats b) { return _mm512_min_ps(a, b); }
    ROWSHIFT_LANE_AVX512 Floats max(Floats a, Floats b) { return _mm512_max_ps(a, b); }
    ROWSHIFT_LANE_AVX512 Floats count(int first) {
        return _mm512_cvtepi32_ps(_mm512_add_epi32(
            _mm512_set1_epi32(first),
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    }
    ROWSHIFT_LANE_AVX512 Floats truncate(Floats v) {
        return _mm512_cvtepi32_ps(_mm512_cvttps_epi32(v));
    }
    ROWSHIFT_LANE_AVX512 Floats floor(Floats v) {
        return _mm512_roundscale_ps(v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    }
    ROWSHIFT_LANE_AVX512 bool allWithin(Floats lowest, Floats highest, float from, float to) {
        return (_mm512_cmp_ps_mask(lowest, splat(from), _CMP_GE_OQ) &
                _mm512_cmp_ps_mask(highest, splat(to), _CMP_LT_OQ)) == 0xffff;
    }
    ROWSHIFT_LANE_AVX512 bool anyOutside(Floats v, float from, float to) {
        return (_mm512_cmp_ps_mask(v, splat(from), _CMP_LT_OQ) |
                _mm512_cmp_ps_mask(v, splat(to), _CMP_GT_OQ)) != 0;
    }
    ROWSHIFT_LANE_AVX512 Floats samples(const std::uint16_t* p) {
        return _mm512_cvtepi32_ps(
            _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
    }
    ROWSHIFT_LANE_AVX512 Floats samples(const std::uint8_t* p) {
        return _mm512_cvtepi32_ps(
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
    // Non-negative values within the type's range, truncated as T(v) does
    // (the saturation never acts).
    ROWSHIFT_LANE_AVX512 void storeSamples(std::uint16_t* p, Floats v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm512_cvtusepi32_epi16(_mm512_cvttps_epi32(v)));
    }
    ROWSHIFT_LANE_AVX512 void storeSamples(std::uint8_t* p, Floats v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm512_cvtusepi32_epi8(_mm512_cvttps_epi32(v)));
    }
    ROWSHIFT_LANE_AVX512 void leave() { _mm256_zeroupper(); }
};

#undef ROWSHIFT_LANE_AVX512
#endif

} // namespace rowshift::lanes
