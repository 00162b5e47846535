// GCC 12's AVX-512 intrinsics hand an undefined vector to the masked
// builtins they wrap, which its flow analysis reports as used
// uninitialised wherever they are inlined: FloatLanes.h uses them here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "imageops/RowRemap.h"

#include "common/Avx2.h"
#include "imageops/FieldRowShifts.h"
#include "imageops/FloatLanes.h"
#include "imageops/SampleValue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace rowshift {

namespace {

// An edge that no pixel can use (its shift is not a number): never equal
// to a real whole part, so no run crosses it.
constexpr std::int32_t NoWhole = std::numeric_limits<std::int32_t>::min();

// floor(x) for |x| well inside the range of an int64, without the call to
// the C library's floor that a build for the baseline processor makes of
// std::floor: the remap takes it for every edge of every row.
inline double fastFloor(double x) {
    if (!(std::abs(x) < 0x1p62)) // not a number, or too large for the conversion
        return std::floor(x);
    const double truncated = double(std::int64_t(x));
    return truncated > x ? truncated - 1 : truncated;
}

bool allEqual(std::span<const double> shifts) {
    return std::all_of(shifts.begin(), shifts.end(),
                       [first = shifts.front()](double s) { return s == first; });
}

// The inner loop of a run of 8- and 16-bit pixels whose sources both lie in
// the row: dst[j] = src[j] w0[j] + src[j + 1] w1[j] rounded. The weights add
// up to a little over 1 where the map stretches, so the sum is clamped to
// the type's range; as in the constant shift, adding 0.5 and truncating
// rounds the non-negative sum to nearest, and the loop vectorises.
template <class T>
[[gnu::always_inline]] inline void blendWeightedSmall(const T* src, T* dst, std::ptrdiff_t first,
                                                      std::ptrdiff_t last, const float* w0,
                                                      const float* w1) {
    constexpr float high = float(std::numeric_limits<T>::max());
    for (std::ptrdiff_t j = first; j < last; ++j)
        dst[j] = T(std::min(float(src[j]) * w0[j] + float(src[j + 1]) * w1[j] + 0.5f, high));
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
template <class T>
ROWSHIFT_AVX2 void blendWeightedAvx2(const T* src, T* dst, std::ptrdiff_t first,
                                     std::ptrdiff_t last, const float* w0, const float* w1) {
    blendWeightedSmall(src, dst, first, last, w0, w1);
}
#endif

template <class T>
void blendWeighted(const T* src, T* dst, std::ptrdiff_t first, std::ptrdiff_t last, const float* w0,
                   const float* w1) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2()) {
        blendWeightedAvx2(src, dst, first, last, w0, w1);
        return;
    }
#endif
    blendWeightedSmall(src, dst, first, last, w0, w1);
}

struct Weights {
    std::vector<std::int32_t>& whole;
    std::vector<float>& first;
    std::vector<float>& second;
    std::vector<double>& firstDouble;
    std::vector<double>& secondDouble;
};

// Output pixel u's integral over its source interval [a, b), for pixels
// whose sources are not the two neighbours of a run: at the row's ends,
// where the whole part of the shift steps, or where a shift is no number.
template <class T> T generalPixel(std::span<const T> in, double a, double b, double fill) {
    const double n = double(in.size());
    if (!(std::isfinite(a) && std::isfinite(b)))
        return toSample<T>(fill);
    const double low = std::clamp(a, 0.0, n), high = std::clamp(b, 0.0, n);
    double sum = 0, covered = 0;
    for (double i = fastFloor(low); i < high; ++i) {
        const double overlap = std::min(high, i + 1) - std::max(low, i);
        if (overlap <= 0)
            continue;
        sum += double(in[std::size_t(i)]) * overlap;
        covered += overlap;
    }
    if (!(covered > 0))
        return toSample<T>(fill);
    const double uncovered = std::max(0.0, (b - a) - covered);
    return toSample<T>(std::isnan(fill) ? sum : sum + fill * uncovered);
}

template <class T>
void remapLinear(std::span<const T> in, std::span<T> out, std::span<const double> edges,
                 double fill, Weights w) {
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    // Far beyond the row a shift moves every pixel off it; clamping first
    // keeps the whole parts within range.
    const double far = double(n) + 2;
    // Written without branches, so that the compiler does it for several
    // edges at once: the whole part of each edge's shift (in an int32, as
    // it is clamped to the row's reach) and the fraction left over.
    std::int32_t* const whole = w.whole.data();
    double* const fraction = w.firstDouble.data(); // of edge e, for now
    for (std::ptrdiff_t e = 0; e < n; ++e) {
        const double s = edges[std::size_t(e)];
        const bool finite = std::abs(s) <= 1e300; // false for NaN and the infinities
        const double c = finite ? std::clamp(s, -far, far) : 0.0;
        const double truncated = double(std::int32_t(c));
        const double floor = truncated > c ? truncated - 1 : truncated;
        whole[e] = finite ? std::int32_t(floor) : NoWhole;
        fraction[e] = s - floor;
    }
    const double last = edges[std::size_t(n)];
    const bool lastFinite = std::isfinite(last);
    const double lastWhole = lastFinite ? std::floor(std::clamp(last, -far, far)) : 0.0;
    whole[n] = lastFinite ? std::int32_t(lastWhole) : NoWhole;
    // Pixel j takes 1 - fraction of its left edge and the fraction of its
    // right one.
    for (std::ptrdiff_t j = 0; j + 1 < n; ++j) {
        w.secondDouble[std::size_t(j)] = fraction[j + 1];
        w.second[std::size_t(j)] = float(fraction[j + 1]);
    }
    w.secondDouble[std::size_t(n) - 1] = last - lastWhole;
    w.second[std::size_t(n) - 1] = float(last - lastWhole);
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        fraction[j] = 1 - fraction[j];
        w.first[std::size_t(j)] = float(fraction[j]);
    }
    const T* source = in.data();
    T* target = out.data();
    std::ptrdiff_t u = 0;
    while (u < n) {
        const std::int32_t k = whole[u];
        // A run: pixels whose edges share a whole part and whose two sources
        // lie in the row (j + k >= 0 and j + k + 1 < n).
        std::ptrdiff_t end = u;
        if (k != NoWhole && u + k >= 0) {
            const std::ptrdiff_t limit = std::min(n, n - 1 - std::ptrdiff_t(k));
            while (end < limit && whole[end + 1] == k)
                ++end;
        }
        if (end == u) {
            target[u] = generalPixel(in, double(u) + edges[std::size_t(u)],
                                     double(u) + 1 + edges[std::size_t(u) + 1], fill);
            ++u;
            continue;
        }
        const T* src = source + k;
        if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
            blendWeighted(src, target, u, end, w.first.data(), w.second.data());
        } else {
            using W = WorkType<T>;
            for (std::ptrdiff_t j = u; j < end; ++j)
                target[j] = toSample<T>(double(W(src[j]) * W(w.firstDouble[std::size_t(j)]) +
                                               W(src[j + 1]) * W(w.secondDouble[std::size_t(j)])));
        }
        u = end;
    }
}

template <class T>
void remapWhole(std::span<const T> in, std::span<T> out, std::span<const double> centres,
                double fill) {
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const T filled = toSample<T>(fill);
    std::ptrdiff_t u = 0;
    while (u < n) {
        const double rounded = fastFloor(centres[std::size_t(u)] + 0.5);
        if (!std::isfinite(rounded)) {
            out[std::size_t(u++)] = filled;
            continue;
        }
        const std::ptrdiff_t k = std::ptrdiff_t(std::clamp(rounded, -double(n), double(n)));
        std::ptrdiff_t end = u + 1;
        while (end < n && fastFloor(centres[std::size_t(end)] + 0.5) == rounded)
            ++end;
        // out[j] = in[j + k] where the source lies in the row.
        const std::ptrdiff_t first = std::clamp(-k, u, end);
        const std::ptrdiff_t last = std::clamp(n - k, first, end);
        std::fill(out.begin() + u, out.begin() + first, filled);
        if (last > first)
            std::memcpy(out.data() + first, in.data() + first + k,
                        std::size_t(last - first) * sizeof(T));
        std::fill(out.begin() + last, out.begin() + end, filled);
        u = end;
    }
}

// The fast remaps of a row of a field, stretch by stretch: FieldRowShifts
// gives each stretch's positions (shift + bias - base at its edges for a
// linear remap, bias 0, or at its centres for a whole one, bias 0.5). Both
// walk a stretch in groups of pixels: a group whose sources are the same
// neighbours for all (most groups, as the shift moves slowly along a row)
// is one vector step; a group where the whole part steps by one takes a
// wider one; the rest, pixel by pixel, the general form.

// Output pixel j of a linear remap from its edges' positions, for pixels
// the group steps do not take.
template <class T>
T linearPixel(std::span<const T> in, std::ptrdiff_t j, std::int32_t base, const float* left,
              double fill) {
    const double a = double(j) + base + left[0];
    const double b = double(j) + 1 + base + left[1];
    if (a >= double(in.size()) || b <= 0) // wholly beyond the row
        return toSample<T>(fill);
    return generalPixel(in, a, b, fill);
}

constexpr std::ptrdiff_t LinearGroup = 8;

// A whole number at or near the floor of a position (below
// MaxStretchChange + 1 in size): the group steps check what they assume.
inline std::int32_t nearFloor(float position) {
    return std::int32_t(position + 64.0f) - 64;
}

// Pixels from..to of a linear remap of 8- and 16-bit samples, p the
// positions of edges from..to. A group of eight whose nine edges lie within
// [k, k + 1) of the same whole k takes, at pixel j, src[j + k] (1 - f_j) +
// src[j + k + 1] f_(j + 1) (f the edges' fractions), rounded as in the
// constant shift. A group whose edges lie within [k - 1, k + 2) takes, at
// each pixel, its interval's overlap with src[j + k - 1 .. j + k + 2].
template <class T>
void blendStretchPlain(std::span<const T> in, std::span<T> out, std::ptrdiff_t from,
                       std::ptrdiff_t to, std::int32_t base, const float* p, double fill) {
    constexpr float high = float(std::numeric_limits<T>::max());
    constexpr std::ptrdiff_t G = LinearGroup;
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const T* const src = in.data();
    T* const dst = out.data();
    std::ptrdiff_t j = from;
    for (; j + G <= to; j += G) {
        const float* edge = p + (j - from);
        const std::int32_t k = nearFloor(edge[0]);
        float position[G + 1];
        float lowest = 2, highest = -1;
        for (std::ptrdiff_t i = 0; i <= G; ++i) {
            position[i] = edge[i] - float(k);
            lowest = std::min(lowest, position[i]);
            highest = std::max(highest, position[i]);
        }
        const std::ptrdiff_t at = j + base + k; // the first pixel's first source
        const T* s = src + at;
        if (lowest >= 0 && highest < 1 && at >= 0 && at + G < n) {
            for (std::ptrdiff_t i = 0; i < G; ++i)
                dst[j + i] = T(std::min(float(s[i]) * (1 - position[i]) +
                                            float(s[i + 1]) * position[i + 1] + 0.5f,
                                        high));
            continue;
        }
        if (lowest >= -1 && highest < 2 && at >= 1 && at + G + 1 < n) {
            for (std::ptrdiff_t i = 0; i < G; ++i) {
                // Pixel j + i covers [position_i, 1 + position_(i + 1)) of
                // the row from s + i on.
                const float left = position[i], right = 1 + position[i + 1];
                float sum = 0.5f;
                for (int m = -1; m <= 2; ++m) {
                    const float share =
                        std::max(0.0f, std::min(float(m + 1), right) - std::max(float(m), left));
                    sum += float(s[i + m]) * share;
                }
                dst[j + i] = T(std::min(sum, high));
            }
            continue;
        }
        for (std::ptrdiff_t i = 0; i < G; ++i)
            dst[j + i] = linearPixel(in, j + i, base, edge + i, fill);
    }
    for (; j < to; ++j)
        dst[j] = linearPixel(in, j, base, p + (j - from), fill);
}

// The floor of a position, exactly (whole-pixel rounding takes it).
inline std::int32_t floorOf(float position) {
    const std::int32_t truncated = std::int32_t(position);
    return float(truncated) > position ? truncated - 1 : truncated;
}

constexpr std::ptrdiff_t WholeGroup = 16;

// Pixels from..to of a whole remap, p the positions of their centres: pixel
// j takes in[j + base + floor(p_j)], the fill where that is not in the row.
// A group whose whole parts are alike is one copy; one whose whole parts
// take two neighbouring values picks from two copies.
template <class T>
void copyStretchPlain(std::span<const T> in, std::span<T> out, std::ptrdiff_t from,
                      std::ptrdiff_t to, std::int32_t base, const float* p, T fill) {
    constexpr std::ptrdiff_t G = WholeGroup;
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const T* const src = in.data();
    T* const dst = out.data();
    auto pixel = [&](std::ptrdiff_t j) {
        const std::ptrdiff_t source = j + base + floorOf(p[j - from]);
        dst[j] = source >= 0 && source < n ? src[source] : fill;
    };
    std::ptrdiff_t j = from;
    for (; j + G <= to; j += G) {
        std::int32_t whole[G];
        for (std::ptrdiff_t i = 0; i < G; ++i)
            whole[i] = floorOf(p[j - from + i]);
        const std::int32_t least = *std::min_element(whole, whole + G);
        const std::int32_t most = *std::max_element(whole, whole + G);
        const std::ptrdiff_t at = j + base + least;
        if (most == least && at >= 0 && at + G <= n) {
            std::memcpy(dst + j, src + at, G * sizeof(T));
            continue;
        }
        if (most == least + 1 && at >= 0 && at + G + 1 <= n) {
            for (std::ptrdiff_t i = 0; i < G; ++i)
                dst[j + i] = whole[i] == least ? src[at + i] : src[at + i + 1];
            continue;
        }
        for (std::ptrdiff_t i = 0; i < G; ++i)
            pixel(j + i);
    }
    for (; j < to; ++j)
        pixel(j);
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
#define ROWSHIFT_LANES lanes::Avx2
#define ROWSHIFT_LANES_TARGET ROWSHIFT_AVX2
#define ROWSHIFT_LANES_NAME(name) name##Avx2
#include "imageops/RemapLanes.inc"
#undef ROWSHIFT_LANES
#undef ROWSHIFT_LANES_TARGET
#undef ROWSHIFT_LANES_NAME
#endif
#ifdef ROWSHIFT_HAS_AVX512_BUILD
#define ROWSHIFT_LANES lanes::Avx512
#define ROWSHIFT_LANES_TARGET ROWSHIFT_AVX512
#define ROWSHIFT_LANES_NAME(name) name##Avx512
#include "imageops/RemapLanes.inc"
#undef ROWSHIFT_LANES
#undef ROWSHIFT_LANES_TARGET
#undef ROWSHIFT_LANES_NAME
#endif

#ifdef ROWSHIFT_HAS_AVX2_BUILD
ROWSHIFT_AVX2 inline bool allLanes(__m256 mask) {
    return _mm256_movemask_ps(mask) == 0xff;
}
ROWSHIFT_AVX2 inline __m256i loadSixteen(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The whole remap's groups of 16-bit samples in AVX2; returns the first
// pixel it left to copyStretchPlain, as blendStretchAvx2 does.
ROWSHIFT_AVX2 std::ptrdiff_t copyStretchAvx2(std::span<const std::uint16_t> in,
                                             std::span<std::uint16_t> out, std::ptrdiff_t from,
                                             std::ptrdiff_t to, std::int32_t base, const float* p) {
    constexpr std::ptrdiff_t G = WholeGroup;
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const std::uint16_t* const src = in.data();
    std::uint16_t* const dst = out.data();
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 minusOne = _mm256_set1_ps(-1.0f);
    std::ptrdiff_t j = from;
    for (; j + G <= to; j += G) {
        const float* centre = p + (j - from);
        const std::int32_t k = floorOf(centre[0]);
        const __m256 kk = _mm256_set1_ps(float(k));
        // Each whole part less the first's: 0 for most groups.
        const __m256 first = _mm256_sub_ps(_mm256_floor_ps(_mm256_loadu_ps(centre)), kk);
        const __m256 second = _mm256_sub_ps(_mm256_floor_ps(_mm256_loadu_ps(centre + 8)), kk);
        const __m256 lowest = _mm256_min_ps(first, second);
        const __m256 highest = _mm256_max_ps(first, second);
        const bool noneBelow = allLanes(_mm256_cmp_ps(lowest, zero, _CMP_GE_OQ));
        const bool noneAbove = allLanes(_mm256_cmp_ps(highest, zero, _CMP_LE_OQ));
        const std::ptrdiff_t at = j + base + k;
        __m256i* const target = reinterpret_cast<__m256i*>(dst + j);
        if (noneBelow && noneAbove && at >= 0 && at + G <= n) {
            _mm256_storeu_si256(target, loadSixteen(src + at));
            continue;
        }
        // Two neighbouring whole parts: the upper one where `upper` is set,
        // its 32-bit lanes packed to the 16 samples' lanes.
        const bool up = noneBelow && allLanes(_mm256_cmp_ps(highest, one, _CMP_LE_OQ));
        const bool down = noneAbove && allLanes(_mm256_cmp_ps(lowest, minusOne, _CMP_GE_OQ));
        const __m256 level = up ? one : zero;
        const std::ptrdiff_t lower = up ? at : at - 1;
        if ((up || down) && lower >= 0 && lower + G + 1 <= n) {
            const __m256i upper = _mm256_permute4x64_epi64(
                _mm256_packs_epi32(_mm256_castps_si256(_mm256_cmp_ps(first, level, _CMP_EQ_OQ)),
                                   _mm256_castps_si256(_mm256_cmp_ps(second, level, _CMP_EQ_OQ))),
                0xd8);
            _mm256_storeu_si256(target, _mm256_blendv_epi8(loadSixteen(src + lower),
                                                           loadSixteen(src + lower + 1), upper));
            continue;
        }
        break;
    }
    _mm256_zeroupper();
    return j;
}
#endif

#ifdef ROWSHIFT_HAS_AVX512_BUILD
// The same in AVX-512: sixteen samples a step, picked by a mask.
ROWSHIFT_AVX512 std::ptrdiff_t copyStretchAvx512(std::span<const std::uint16_t> in,
                                                 std::span<std::uint16_t> out, std::ptrdiff_t from,
                                                 std::ptrdiff_t to, std::int32_t base,
                                                 const float* p) {
    constexpr std::ptrdiff_t G = WholeGroup;
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const std::uint16_t* const src = in.data();
    std::uint16_t* const dst = out.data();
    auto load = [src](std::ptrdiff_t at) ROWSHIFT_AVX512 {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at));
    };
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    std::ptrdiff_t j = from;
    for (; j + G <= to; j += G) {
        const float* centre = p + (j - from);
        const std::int32_t k = floorOf(centre[0]);
        // Each whole part less the first's: 0 for most groups.
        const __m512 step =
            _mm512_sub_ps(_mm512_roundscale_ps(_mm512_loadu_ps(centre),
                                               _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                          _mm512_set1_ps(float(k)));
        const __mmask16 same = _mm512_cmp_ps_mask(step, zero, _CMP_EQ_OQ);
        const __mmask16 above = _mm512_cmp_ps_mask(step, one, _CMP_EQ_OQ);
        const __mmask16 below = _mm512_cmp_ps_mask(step, _mm512_set1_ps(-1.0f), _CMP_EQ_OQ);
        const std::ptrdiff_t at = j + base + k;
        __m256i* const target = reinterpret_cast<__m256i*>(dst + j);
        if (same == 0xffff && at >= 0 && at + G <= n) {
            _mm256_storeu_si256(target, load(at));
            continue;
        }
        if (__mmask16(same | above) == 0xffff && at >= 0 && at + G + 1 <= n) {
            _mm256_storeu_si256(target, _mm256_mask_blend_epi16(above, load(at), load(at + 1)));
            continue;
        }
        if (__mmask16(same | below) == 0xffff && at >= 1 && at + G <= n) {
            _mm256_storeu_si256(target, _mm256_mask_blend_epi16(same, load(at - 1), load(at)));
            continue;
        }
        break;
    }
    _mm256_zeroupper();
    return j;
}
#endif

template <class T>
void blendStretch(std::span<const T> in, std::span<T> out, std::ptrdiff_t from, std::ptrdiff_t to,
                  std::int32_t base, const float* p, double fill) {
    // The vector build stops at the first group it cannot take; the plain
    // one takes that group, and the vector build goes on after it.
    std::ptrdiff_t (*build)(std::span<const T>, std::span<T>, std::ptrdiff_t, std::ptrdiff_t,
                            std::int32_t, const float*, T) = nullptr;
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (processorHasAvx2())
        build = blendStretchAvx2<T>;
#endif
#ifdef ROWSHIFT_HAS_AVX512_BUILD
    if (processorHasAvx512())
        build = blendStretchAvx512<T>;
#endif
    if (!build) {
        blendStretchPlain(in, out, from, to, base, p, fill);
        return;
    }
    for (std::ptrdiff_t first = from; first < to;) {
        const std::ptrdiff_t stop =
            build(in, out, first, to, base, p + (first - from), toSample<T>(fill));
        const std::ptrdiff_t next = std::min(to, stop + LinearGroup);
        blendStretchPlain(in, out, stop, next, base, p + (stop - from), fill);
        first = next;
    }
}

template <class T>
void copyStretch(std::span<const T> in, std::span<T> out, std::ptrdiff_t from, std::ptrdiff_t to,
                 std::int32_t base, const float* p, T fill) {
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        // As blendStretch: the vector build up to a group it cannot take,
        // the plain one for that group.
        std::ptrdiff_t (*build)(std::span<const T>, std::span<T>, std::ptrdiff_t, std::ptrdiff_t,
                                std::int32_t, const float*) = nullptr;
#ifdef ROWSHIFT_HAS_AVX2_BUILD
        if (processorHasAvx2())
            build = copyStretchAvx2;
#endif
#ifdef ROWSHIFT_HAS_AVX512_BUILD
        if (processorHasAvx512())
            build = copyStretchAvx512;
#endif
        if (build) {
            for (std::ptrdiff_t first = from; first < to;) {
                const std::ptrdiff_t stop = build(in, out, first, to, base, p + (first - from));
                const std::ptrdiff_t next = std::min(to, stop + WholeGroup);
                copyStretchPlain(in, out, stop, next, base, p + (stop - from), fill);
                first = next;
            }
            return;
        }
    }
    copyStretchPlain(in, out, from, to, base, p, fill);
}

// Pixels from..to of a row of a field remapped stretch by stretch, each as
// long as the fast sums allow; false, having written nothing certain,
// where even the shortest stretch's shift moves too fast for them.
template <class T>
bool remapStretches(FieldRowShifts& shifts, std::span<const T> in, std::span<T> out,
                    std::ptrdiff_t first, std::ptrdiff_t last, ShiftOptions options) {
    const bool whole = options.kind == ShiftKind::Whole;
    std::array<float, FieldRowShifts::LongestStretch + 1> positions;
    std::ptrdiff_t length = FieldRowShifts::LongestStretch;
    for (std::ptrdiff_t from = first; from < last;) {
        const std::ptrdiff_t to = std::min(last, from + length);
        const std::optional<std::int32_t> base = shifts.stretch(
            whole, whole ? 0.5 : 0.0, int(from), int(whole ? to - 1 : to), positions.data(), whole);
        if (!base) {
            if (length == FieldRowShifts::ShortestStretch)
                return false;
            length /= 2;
            continue;
        }
        if (whole)
            copyStretch(in, out, from, to, *base, positions.data(), toSample<T>(options.fill));
        else if constexpr (std::is_integral_v<T> && sizeof(T) <= 2)
            blendStretch(in, out, from, to, *base, positions.data(), options.fill);
        from = to;
    }
    return true;
}

// Pixel j of a run takes in[j + whole] where that lies in the row, the fill
// elsewhere.
template <class T>
void copyRun(std::span<const T> in, std::span<T> out, std::ptrdiff_t from, std::ptrdiff_t to,
             std::int32_t whole, T fill) {
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const std::ptrdiff_t inside = std::clamp<std::ptrdiff_t>(-std::ptrdiff_t(whole), from, to);
    const std::ptrdiff_t end = std::clamp<std::ptrdiff_t>(n - whole, inside, to);
    std::fill(out.begin() + from, out.begin() + inside, fill);
    if (end > inside)
        std::memcpy(out.data() + inside, in.data() + inside + whole,
                    std::size_t(end - inside) * sizeof(T));
    std::fill(out.begin() + end, out.begin() + to, fill);
}

// Pixels from..to of a whole remap by the steps of its rounding, a copy a
// run of whole parts; a part whose shift is not monotone is halved, down
// to pieces that go stretch by stretch.
template <class T>
bool remapWholeByRuns(FieldRowShifts& shifts, std::span<const T> in, std::span<T> out,
                      std::ptrdiff_t from, std::ptrdiff_t to, ShiftOptions options) {
    const auto runs = shifts.wholeRuns(int(from), int(to - 1));
    if (!runs) {
        if (to - from <= FieldRowShifts::LongestStretch / 4)
            return remapStretches(shifts, in, out, from, to, options);
        const std::ptrdiff_t middle = (from + to) / 2;
        return remapWholeByRuns(shifts, in, out, from, middle, options) &&
               remapWholeByRuns(shifts, in, out, middle, to, options);
    }
    const T fill = toSample<T>(options.fill);
    for (std::size_t r = 0; r < runs->size(); ++r) {
        const std::ptrdiff_t end = r + 1 < runs->size() ? (*runs)[r + 1].first : to;
        copyRun(in, out, (*runs)[r].first, end, (*runs)[r].whole, fill);
    }
    return true;
}

template <class T>
void remapWith(std::span<const T> in, std::span<T> out, std::span<const double> shifts,
               ShiftOptions options, Weights weights) {
    if (in.empty())
        return;
    if (allEqual(shifts)) {
        shiftRow(in, out, shifts.front(), options);
        return;
    }
    if (options.kind == ShiftKind::Whole)
        remapWhole(in, out, shifts, options.fill);
    else
        remapLinear(in, out, shifts, options.fill, weights);
}

} // namespace

RowRemapper::RowRemapper(const ShiftGrid& grid, ShiftOptions options)
    : m_grid(grid), m_options(options), m_fastShifts(grid) {
    const std::size_t n = std::size_t(grid.bins());
    m_shifts.resize(n + 1);
    if (options.kind == ShiftKind::Linear) {
        m_exactWhole.resize(n + 1);
        m_firstWeight.resize(n);
        m_secondWeight.resize(n);
        m_firstWeightDouble.resize(n);
        m_secondWeightDouble.resize(n);
    }
}

template <class T> void RowRemapper::remap(int pixelRow, std::span<const T> in, std::span<T> out) {
    if (!m_grid.variesAlongRows()) {
        shiftRow(in, out, m_grid.rowShift(pixelRow), m_options);
        return;
    }
    if (in.empty())
        return;
    const std::size_t n = in.size();
    const bool whole = m_options.kind == ShiftKind::Whole;
    // 8- and 16-bit samples of a linear remap, and every type of a whole
    // one, from the fast sums of the shifts; the rest (and rows those do not
    // suit) from the exact sums.
    if (whole || (std::is_integral_v<T> && sizeof(T) <= 2)) {
        const FieldRowShifts::Row row = m_fastShifts.startRow(pixelRow);
        if (row.outcome == FieldRowShifts::Outcome::Constant) {
            shiftRow(in, out, row.constant, m_options);
            return;
        }
        const std::ptrdiff_t width = std::ptrdiff_t(n);
        if (row.outcome == FieldRowShifts::Outcome::Varying &&
            (whole ? remapWholeByRuns(m_fastShifts, in, out, 0, width, m_options)
                   : remapStretches(m_fastShifts, in, out, 0, width, m_options)))
            return;
    }
    std::span<double> shifts(m_shifts);
    const Weights weights{m_exactWhole, m_firstWeight, m_secondWeight, m_firstWeightDouble,
                          m_secondWeightDouble};
    if (whole) {
        m_grid.centreShifts(pixelRow, shifts.first(n));
        remapWith(in, out, std::span<const double>(shifts.first(n)), m_options, weights);
        return;
    }
    m_grid.edgeShifts(pixelRow, shifts);
    remapWith(in, out, std::span<const double>(shifts), m_options, weights);
}

template <class T>
void remapRow(std::span<const T> in, std::span<T> out, std::span<const double> shifts,
              ShiftOptions options) {
    const std::size_t n = in.size();
    std::vector<std::int32_t> whole(n + 1);
    std::vector<float> first(n), second(n);
    std::vector<double> firstDouble(n), secondDouble(n);
    remapWith(in, out, shifts, options, Weights{whole, first, second, firstDouble, secondDouble});
}

void remapFrameInto(const Frame& in, Frame& out, const ShiftGrid& grid, ShiftOptions options) {
    RowRemapper remapper(grid, options);
    visitSampleType(in.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int r = 0; r < in.height(); ++r)
            remapper.remap<T>(r, in.row<T>(r), out.row<T>(r));
    });
}

Frame remappedFrame(const Frame& in, const ShiftGrid& grid, ShiftOptions options) {
    Frame out(in.width(), in.height(), in.type());
    remapFrameInto(in, out, grid, options);
    return out;
}

#define ROWSHIFT_REMAP(T)                                                                          \
    template void RowRemapper::remap(int, std::span<const T>, std::span<T>);                       \
    template void remapRow(std::span<const T>, std::span<T>, std::span<const double>, ShiftOptions);
ROWSHIFT_REMAP(std::uint8_t)
ROWSHIFT_REMAP(std::uint16_t)
ROWSHIFT_REMAP(std::int32_t)
ROWSHIFT_REMAP(std::uint32_t)
ROWSHIFT_REMAP(float)
#undef ROWSHIFT_REMAP

} // namespace rowshift
