// GCC 12's AVX-512 intrinsics hand an undefined vector to the masked
// builtins they wrap, which its flow analysis reports as used
// uninitialised wherever they are inlined: FloatLanes.h uses them here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "imageops/FieldRowShifts.h"

#include "common/Avx2.h"
#include "imageops/FloatLanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rowshift {

namespace {

// One stretch of bins: its polynomial in single precision, c[0] the shift
// at its middle less the base, and where its bins lie from the middle.
struct StretchPolynomial {
    const float* c;
    int degree;
    int firstFromMiddle; // the first bin's index less the middle's
    float step, offset;  // bin i lies at (firstFromMiddle + i) step + offset
    float low, high;     // from the middle, the columns beyond which it is held
};

// Whether p comes within `margin` of a whole number. |p| < MaxStretchChange
// + 1: truncating p + 64 floors it, and that sum is exact to 2^-17, far
// below the margin.
inline bool nearWholeNumber(float p, float margin) {
    const float shifted = p + 64.0f;
    const float rest = shifted - float(std::int32_t(shifted));
    return (rest < margin) | (rest > 1 - margin);
}

// The runs of bins of a stretch that came within the margin of a whole
// number, for summing again exactly.
struct NearBins {
    struct Run {
        int first, length;
    };
    // Left unset (the stretch of every row makes one): only the first
    // `count` are read.
    Run runs[FieldRowShifts::LongestStretch / 8 + 2];
    int count = 0;
    void add(int first, int length) { runs[count++] = {first, length}; }
};

// Bins from..count of the stretch, one at a time: the same operations in
// the same order as the vector build below, so both give the same bits.
// Returns whether one came within `margin` of a whole number.
void sumBins(const StretchPolynomial& s, int from, int count, float* positions, float margin,
             NearBins& near) {
    bool any = false;
    for (int i = from; i < count; ++i) {
        float t = float(s.firstFromMiddle + i) * s.step + s.offset;
        t = std::max(std::min(t, s.high), s.low);
        float g = s.c[s.degree];
        for (int m = s.degree - 1; m >= 0; --m)
            g = g * t + s.c[m];
        positions[i] = g;
        any |= nearWholeNumber(g, margin);
    }
    if (any)
        near.add(from, count - from);
}

#ifdef ROWSHIFT_HAS_AVX2_BUILD
#define ROWSHIFT_LANES lanes::Avx2
#define ROWSHIFT_LANES_TARGET ROWSHIFT_AVX2
#define ROWSHIFT_LANES_NAME(name) name##Avx2
#include "imageops/StretchLanes.inc"
#undef ROWSHIFT_LANES
#undef ROWSHIFT_LANES_TARGET
#undef ROWSHIFT_LANES_NAME
#endif
#ifdef ROWSHIFT_HAS_AVX512_BUILD
#define ROWSHIFT_LANES lanes::Avx512
#define ROWSHIFT_LANES_TARGET ROWSHIFT_AVX512
#define ROWSHIFT_LANES_NAME(name) name##Avx512
#include "imageops/StretchLanes.inc"
#undef ROWSHIFT_LANES
#undef ROWSHIFT_LANES_TARGET
#undef ROWSHIFT_LANES_NAME
#endif

// Every bin of the stretch; with checkNear, the runs of them that came
// within `margin` of a whole number.
void sumStretch(const StretchPolynomial& s, int count, float* positions, float margin,
                bool checkNear, NearBins& near) {
    int done = 0;
#ifdef ROWSHIFT_HAS_AVX512_BUILD
    if (processorHasAvx512())
        done = sumBinsAvx512(s, count, positions, margin, checkNear, near);
#endif
#ifdef ROWSHIFT_HAS_AVX2_BUILD
    if (done == 0 && processorHasAvx2())
        done = sumBinsAvx2(s, count, positions, margin, checkNear, near);
#endif
    sumBins(s, done, count, positions, margin, near);
}

// floor(x) for |x| well inside the range of an int64, without the call to
// the C library's floor that a build for the baseline processor makes of
// std::floor.
inline double wholeNumberBelow(double x) {
    if (!(std::abs(x) < 0x1p62)) // not a number, or too large for the conversion
        return std::floor(x);
    const double truncated = double(std::int64_t(x));
    return truncated > x ? truncated - 1 : truncated;
}

// A position whose whole part is that of `exact`, as near it as a float
// comes without crossing a whole number.
float positionWithWholePartOf(double exact) {
    const double floor = std::floor(exact);
    const float nearest = float(exact);
    if (double(nearest) >= floor + 1)
        return std::nextafter(float(floor + 1), -std::numeric_limits<float>::infinity());
    if (double(nearest) < floor)
        return float(floor);
    return nearest;
}

} // namespace

FieldRowShifts::FieldRowShifts(const ShiftGrid& grid) : m_grid(grid) {
    if (!grid.variesAlongRows())
        return;
    m_terms = grid.termsX();
    // (n + 1) P(n+1) = (2n + 1) u Pn - n P(n-1), on the coefficients.
    m_legendrePowers[0][0] = 1;
    if (m_terms > 1)
        m_legendrePowers[1][1] = 1;
    for (int n = 1; n + 1 < m_terms; ++n) {
        Coefficients& next = m_legendrePowers[std::size_t(n) + 1];
        for (int m = 0; m <= n + 1; ++m) {
            const double fromU = m > 0 ? m_legendrePowers[std::size_t(n)][std::size_t(m) - 1] : 0;
            next[std::size_t(m)] =
                ((2.0 * n + 1) * fromU - n * m_legendrePowers[std::size_t(n) - 1][std::size_t(m)]) /
                (n + 1.0);
        }
    }
}

void FieldRowShifts::expandAround(double x, Coefficients& c) const {
    const LegendreDomain& domain = m_grid.domainX();
    const double centre = domain.map(x), scale = 2 / (domain.high - domain.low);
    const int degree = m_terms - 1;
    // The powers of u re-expanded around u = centre (Horner's scheme, once
    // per power), then scaled to powers of the column.
    c = m_powers;
    for (int i = 0; i < degree; ++i)
        for (int m = degree - 1; m >= i; --m)
            c[std::size_t(m)] += centre * c[std::size_t(m) + 1];
    double factor = 1;
    for (int m = 0; m <= degree; ++m, factor *= scale)
        c[std::size_t(m)] *= factor;
}

FieldRowShifts::Row FieldRowShifts::startRow(int pixelRow) {
    if (!m_grid.variesAlongRows())
        return {Outcome::Constant, m_grid.rowShift(pixelRow)};
    const std::span<double> a(m_along.data(), std::size_t(m_terms));
    m_grid.alongRow(pixelRow, a);
    // A row with no terms in the column moves as a row calibration's does,
    // by the very shift the grid gives it.
    if (std::all_of(a.begin() + 1, a.end(), [](double v) { return v == 0; }))
        return {Outcome::Constant, m_grid.edgeShiftAt(a, 0)};
    if (!std::all_of(a.begin(), a.end(), [](double v) { return std::isfinite(v); }))
        return {};
    m_powers.fill(0);
    for (std::size_t j = 0; j < a.size(); ++j)
        for (std::size_t m = 0; m <= j; ++m)
            m_powers[m] += a[j] * m_legendrePowers[j][m];
    m_powers[0] -= m_grid.zeroOffset();
    return {Outcome::Varying, 0};
}

std::optional<std::int32_t> FieldRowShifts::stretch(bool centres, double bias, int from, int to,
                                                    float* positions, bool exactNearSteps) const {
    const double first = centres ? m_grid.firstCentre() : m_grid.firstEdge();
    const double step = m_grid.step();
    const double heldFrom = m_grid.heldFrom(), heldTo = m_grid.heldTo();
    const int degree = m_terms - 1;
    const int middle = (from + to) / 2;
    const double x = first + middle * step;
    const double held = std::clamp(x, heldFrom, heldTo);
    Coefficients c; // expandAround sets every term
    expandAround(held, c);
    // The most the shift moves from the middle of the stretch: no bin of it
    // lies further than `reach` from `held`.
    const double reach = ((to - from) / 2 + 1) * step;
    double change = 0, power = 1;
    for (int m = 1; m <= degree; ++m) {
        power *= reach;
        change += std::abs(c[std::size_t(m)]) * power;
    }
    const double middleShift = c[0] + bias;
    if (!(change <= MaxStretchChange && std::abs(middleShift) < 1e9))
        return std::nullopt;
    const double base = std::floor(middleShift);
    std::array<float, LegendreSurface::MaxOrder + 1> cf; // terms 0..degree set below
    cf[0] = float(middleShift - base);
    for (int m = 1; m <= degree; ++m)
        cf[std::size_t(m)] = float(c[std::size_t(m)]);
    const StretchPolynomial polynomial{cf.data(),           degree,          from - middle,
                                       float(step),         float(x - held), float(heldFrom - held),
                                       float(heldTo - held)};
    const int count = to - from + 1;
    NearBins near;
    sumStretch(polynomial, count, positions, ExactMargin, exactNearSteps, near);
    if (exactNearSteps) {
        const std::span<const double> a(m_along.data(), std::size_t(m_terms));
        for (int r = 0; r < near.count; ++r) {
            const auto [first, length] = near.runs[r];
            for (int i = first; i < first + length; ++i) {
                if (!nearWholeNumber(positions[i], ExactMargin))
                    continue;
                const int bin = from + i;
                const double exact =
                    (centres ? m_grid.centreShiftAt(a, bin) : m_grid.edgeShiftAt(a, bin)) + bias;
                positions[i] = positionWithWholePartOf(exact - base);
            }
        }
    }
    return std::int32_t(base);
}

std::optional<std::span<const FieldRowShifts::WholeRun>> FieldRowShifts::wholeRuns(int from,
                                                                                   int to) {
    const double first = m_grid.firstCentre(), step = m_grid.step();
    const double heldFrom = m_grid.heldFrom(), heldTo = m_grid.heldTo();
    const double low = first + from * step, high = first + to * step;
    const std::span<const double> a(m_along.data(), std::size_t(m_terms));
    m_runs.clear();
    auto exactWhole = [&](int bin) { return wholeNumberBelow(m_grid.centreShiftAt(a, bin) + 0.5); };
    if (high <= heldFrom || low >= heldTo) {
        // Every centre held at the same column: one shift.
        const double whole = exactWhole(from);
        if (!(std::abs(whole) < 1e9))
            return std::nullopt;
        m_runs.push_back({from, std::int32_t(whole)});
        return m_runs;
    }
    if (low < heldFrom || high > heldTo)
        return std::nullopt;
    const int middle = (from + to) / 2;
    Coefficients c; // expandAround sets every term
    expandAround(first + middle * step, c);
    // Monotone where the slope c[1] outweighs the most the higher terms'
    // slope reaches over the centres; steeper than the sums' rounding, so
    // that neighbouring centres' shifts keep their order.
    const int degree = m_terms - 1;
    const double reach = ((to - from) / 2 + 1) * step;
    double others = 0, power = 1;
    for (int m = 2; m <= degree; ++m, power *= reach)
        others += m * std::abs(c[std::size_t(m)]) * power * reach;
    const double slope = c[1];
    if (!(std::abs(slope) - others > 1e-8))
        return std::nullopt;
    // The shift in double precision from the expansion, within ~1e-12 px of
    // the exact sums: where it comes within 1e-9 of a step, the exact sum
    // decides.
    auto wholeAt = [&](int bin) {
        const double t = (bin - middle) * step;
        double g = c[std::size_t(degree)];
        for (int m = degree - 1; m >= 0; --m)
            g = g * t + c[std::size_t(m)];
        const double value = g + 0.5, floor = wholeNumberBelow(value);
        if (value - floor < 1e-9 || floor + 1 - value < 1e-9)
            return exactWhole(bin);
        return floor;
    };
    const double firstWhole = wholeAt(from), lastWhole = wholeAt(to);
    const double direction = slope > 0 ? 1 : -1;
    if (!(std::abs(firstWhole) < 1e9 && std::abs(lastWhole) < 1e9) ||
        (lastWhole - firstWhole) * direction < 0)
        return std::nullopt;
    // Each step: the first centre whose whole part has reached the next
    // one, searched from where the line through the middle puts it (a few
    // centres at most from it; more, and the centres go one by one).
    const double middleValue = c[0] + 0.5, binsPerPixel = 1 / (slope * step);
    m_runs.push_back({from, std::int32_t(firstWhole)});
    double current = firstWhole;
    int previous = from;
    while ((lastWhole - current) * direction > 0) {
        const double next = current + direction;
        const double boundary = direction > 0 ? next : current;
        const double estimate = middle + (boundary - middleValue) * binsPerPixel;
        int bin = int(std::clamp(-wholeNumberBelow(-estimate), double(previous + 1), double(to)));
        double found = wholeAt(bin);
        int walked = 0;
        for (double before = 0;
             bin > previous + 1 && ((before = wholeAt(bin - 1)) - next) * direction >= 0;
             --bin, found = before)
            if (++walked > MaxStepWalk)
                return std::nullopt;
        for (; bin < to && (found - next) * direction < 0; found = wholeAt(++bin))
            if (++walked > MaxStepWalk)
                return std::nullopt;
        current = found;
        m_runs.push_back({bin, std::int32_t(current)});
        previous = bin;
    }
    return m_runs;
}

} // namespace rowshift
