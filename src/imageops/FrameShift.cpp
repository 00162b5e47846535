#include "imageops/FrameShift.h"

#include "common/Avx2.h"
#include "imageops/SampleValue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace rowshift {

namespace {

template <class T>
void fillRange(std::span<T> out, std::ptrdiff_t from, std::ptrdiff_t to, T fill) {
    const std::ptrdiff_t n = std::ptrdiff_t(out.size());
    from = std::clamp<std::ptrdiff_t>(from, 0, n);
    to = std::clamp<std::ptrdiff_t>(to, 0, n);
    std::fill(out.begin() + from, out.begin() + to, fill);
}

template <class T>
void shiftRowWhole(std::span<const T> in, std::span<T> out, double shift, T fill) {
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const double rounded = std::floor(shift + 0.5);
    if (std::isnan(rounded)) { // no usable shift: nothing of the row stays
        fillRange(out, 0, n, fill);
        return;
    }
    // A shift beyond the row leaves nothing of it; clamping first keeps the
    // conversion to an integer defined for any shift.
    const std::ptrdiff_t k = std::ptrdiff_t(std::clamp(rounded, -double(n), double(n)));
    // out[j] = in[j + k] where 0 <= j + k < n.
    const std::ptrdiff_t first = std::max<std::ptrdiff_t>(0, -k);
    const std::ptrdiff_t last = std::min(n, n - k); // exclusive
    fillRange(out, 0, first, fill);
    if (last > first)
        std::memcpy(out.data() + first, in.data() + first + k,
                    std::size_t(last - first) * sizeof(T));
    fillRange(out, std::max(first, last), n, fill);
}

// The inner loop of a linear shift for 8- and 16-bit samples:
// dst[j] = in[j] w0 + in[j + 1] w1 rounded, for j in [first, last). Non-
// negative sums of in-range samples: adding 0.5 and truncating rounds to
// nearest and stays in range, and the loop vectorises. Converting 16-bit
// samples to float and back is where the time goes without AVX2, so the
// loop is also built for AVX2 and picked when the processor has it; AVX2
// alone brings no fused multiply-add, so both builds give the same bits
// (tst_frameshift runs both on the same rows to hold them to that).
template <class T>
[[gnu::always_inline]] inline void blendSmallSamples(const T* src, T* dst, std::ptrdiff_t first,
                                                     std::ptrdiff_t last, float w0, float w1) {
    for (std::ptrdiff_t j = first; j < last; ++j)
        dst[j] = T(float(src[j]) * w0 + float(src[j + 1]) * w1 + 0.5f);
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
// The same loop compiled for AVX2: the body is inlined here, so the
// vectoriser sees it with AVX2 allowed.
template <class T>
ROWSHIFT_AVX2 void blendAvx2(const T* src, T* dst, std::ptrdiff_t first, std::ptrdiff_t last,
                             float w0, float w1) {
    blendSmallSamples(src, dst, first, last, w0, w1);
}
#endif

template <class T>
void blend(const T* src, T* dst, std::ptrdiff_t first, std::ptrdiff_t last, float w0, float w1,
           BlendBuild build) {
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    // Never the AVX2 build on a processor without it, whatever was asked.
    if (build != BlendBuild::Plain && processorHasAvx2()) {
        blendAvx2(src, dst, first, last, w0, w1);
        return;
    }
#else
    (void)build;
#endif
    blendSmallSamples(src, dst, first, last, w0, w1);
}

} // namespace

bool blendBuildAvailable(BlendBuild build) {
    if (build != BlendBuild::Avx2)
        return true;
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    return processorHasAvx2();
#else
    return false;
#endif
}

namespace {

template <class T>
void shiftRowLinear(std::span<const T> in, std::span<T> out, double shift, double fill,
                    BlendBuild build) {
    using W = WorkType<T>;
    const std::ptrdiff_t n = std::ptrdiff_t(in.size());
    const double whole = std::floor(shift);
    if (!(std::abs(whole) < double(n) + 1)) { // far beyond the row, or not finite
        fillRange(out, 0, n, toSample<T>(fill));
        return;
    }
    const std::ptrdiff_t k = std::ptrdiff_t(whole);
    const double f = shift - whole; // in [0, 1)
    if (f == 0) {
        shiftRowWhole(in, out, whole, toSample<T>(fill));
        return;
    }
    // out[j] = (1 - f) in[j + k] + f in[j + k + 1]; both sources exist for
    // 0 <= j + k and j + k + 1 < n.
    const W w0 = W(1 - f), w1 = W(f);
    const std::ptrdiff_t first = std::clamp<std::ptrdiff_t>(-k, 0, n);
    const std::ptrdiff_t last = std::clamp<std::ptrdiff_t>(n - 1 - k, 0, n); // exclusive
    const T* src = in.data() + k;
    T* dst = out.data();
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        blend(src, dst, first, last, w0, w1, build);
    } else {
        for (std::ptrdiff_t j = first; j < last; ++j)
            dst[j] = toSample<T>(double(W(src[j]) * w0 + W(src[j + 1]) * w1));
    }
    // The edges: pixels with one source or none.
    const bool nanFill = std::isnan(fill);
    const double edgeFill = nanFill ? 0.0 : fill;
    auto edgePixel = [&](std::ptrdiff_t j) {
        const std::ptrdiff_t a = j + k, b = j + k + 1;
        const bool hasA = a >= 0 && a < n, hasB = b >= 0 && b < n;
        if (!hasA && !hasB) {
            out[std::size_t(j)] = toSample<T>(fill);
            return;
        }
        const double va = hasA ? double(in[std::size_t(a)]) : edgeFill;
        const double vb = hasB ? double(in[std::size_t(b)]) : edgeFill;
        out[std::size_t(j)] = toSample<T>(va * (1 - f) + vb * f);
    };
    for (std::ptrdiff_t j = 0; j < first; ++j)
        edgePixel(j);
    for (std::ptrdiff_t j = std::max(first, last); j < n; ++j)
        edgePixel(j);
}

} // namespace

template <class T>
void shiftRow(std::span<const T> in, std::span<T> out, double shift, ShiftOptions options,
              BlendBuild build) {
    if (options.kind == ShiftKind::Whole)
        shiftRowWhole(in, out, shift, toSample<T>(options.fill));
    else
        shiftRowLinear(in, out, shift, options.fill, build);
}

template void shiftRow(std::span<const std::uint8_t>, std::span<std::uint8_t>, double, ShiftOptions,
                       BlendBuild);
template void shiftRow(std::span<const std::uint16_t>, std::span<std::uint16_t>, double,
                       ShiftOptions, BlendBuild);
template void shiftRow(std::span<const std::int32_t>, std::span<std::int32_t>, double, ShiftOptions,
                       BlendBuild);
template void shiftRow(std::span<const std::uint32_t>, std::span<std::uint32_t>, double,
                       ShiftOptions, BlendBuild);
template void shiftRow(std::span<const float>, std::span<float>, double, ShiftOptions, BlendBuild);

void shiftFrameInto(const Frame& in, Frame& out, std::span<const double> shiftsByRow,
                    ShiftOptions options) {
    visitSampleType(in.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int y = 0; y < in.height(); ++y)
            shiftRow<T>(in.row<T>(y), out.row<T>(y), shiftsByRow[std::size_t(y)], options);
    });
}

Frame shiftedFrame(const Frame& in, std::span<const double> shiftsByRow, ShiftOptions options) {
    Frame out(in.width(), in.height(), in.type());
    shiftFrameInto(in, out, shiftsByRow, options);
    return out;
}

} // namespace rowshift
