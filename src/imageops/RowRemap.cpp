#include "imageops/RowRemap.h"

#include "common/Avx2.h"
#include "imageops/SampleValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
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
    for (double i = std::floor(low); i < high; ++i) {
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
    : m_grid(grid), m_options(options) {
    const std::size_t n = std::size_t(grid.bins());
    m_shifts.resize(n + 1);
    if (options.kind == ShiftKind::Linear) {
        m_whole.resize(n + 1);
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
    const std::size_t n = in.size();
    std::span<double> shifts(m_shifts);
    if (m_options.kind == ShiftKind::Whole) {
        m_grid.centreShifts(pixelRow, shifts.first(n));
        remapWith(in, out, std::span<const double>(shifts.first(n)), m_options,
                  Weights{m_whole, m_firstWeight, m_secondWeight, m_firstWeightDouble,
                          m_secondWeightDouble});
        return;
    }
    m_grid.edgeShifts(pixelRow, shifts);
    remapWith(
        in, out, std::span<const double>(shifts), m_options,
        Weights{m_whole, m_firstWeight, m_secondWeight, m_firstWeightDouble, m_secondWeightDouble});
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
