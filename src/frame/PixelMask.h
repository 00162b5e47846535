#pragma once

#include "frame/FrameRef.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace rowshift {

// The pixels of a detector that hold no measurement: a mask the user gives
// (a mask file, a NeXus pixel_mask: non-zero = bad) and the defects found in
// the frames themselves. A masked pixel counts for nothing: not in finding a
// line, not in the profiles alignment measures, not in a spectrum. Each
// masked pixel keeps why it was masked, so that reports can say how many and
// why. Rows are pixel rows, 0 the top row, as frames store them.

// Why a pixel is masked. The first reason found stays.
enum class MaskReason : std::uint8_t {
    None = 0,
    Given,      // the mask given with the frames
    NotANumber, // NaN or an infinity in a float frame
    Sentinel,   // a negative code of a counting detector (-1 gaps, -2 bad pixels)
    TopOfType,  // at the top of its sample type: saturated, or wrapped around below 0
    Column,     // a column one pixel wide far above or below its neighbours (hot, dead)
    Isolated,   // one pixel far above all four neighbours (a hot pixel, a cosmic-ray hit)
    Persistent, // far above its neighbours in the same place in every frame of a series
};
constexpr int MaskReasonCount = 8;

// Every reason but None, in the order reports list them.
constexpr std::array<MaskReason, MaskReasonCount - 1> MaskReasons{
    MaskReason::Given,  MaskReason::NotANumber, MaskReason::Sentinel,  MaskReason::TopOfType,
    MaskReason::Column, MaskReason::Isolated,   MaskReason::Persistent};

// The name of a reason in JSON reports: "given", "notANumber", "sentinel",
// "topOfType", "column", "isolated", "persistent".
const char* maskReasonKey(MaskReason reason);
// The reason in words, for a report's sentence ("negative codes of a
// counting detector").
QString maskReasonText(MaskReason reason);

// How many pixels were masked, by reason.
struct MaskCounts {
    std::array<std::size_t, MaskReasonCount> byReason{};

    std::size_t total() const;
    std::size_t of(MaskReason reason) const { return byReason[std::size_t(reason)]; }
    MaskCounts& operator+=(const MaskCounts& other);
    friend bool operator==(const MaskCounts&, const MaskCounts&) = default;
};

class PixelMask {
public:
    PixelMask() = default;
    // A mask of width x height good pixels.
    PixelMask(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isEmpty() const { return m_width == 0 || m_height == 0; }
    // Whether any pixel is masked.
    bool any() const { return m_masked > 0; }
    std::size_t maskedCount() const { return m_masked; }

    MaskReason reason(int x, int row) const {
        return m_reasons.empty() ? MaskReason::None : MaskReason(m_reasons[index(x, row)]);
    }
    bool masked(int x, int row) const {
        return !m_reasons.empty() && m_reasons[index(x, row)] != 0;
    }
    // The reasons of one pixel row (0 = good).
    std::span<const std::uint8_t> row(int r) const {
        if (m_reasons.empty())
            return m_goodRow;
        return {m_reasons.data() + std::size_t(r) * std::size_t(m_width), std::size_t(m_width)};
    }
    // Whether pixel row r holds a masked pixel.
    bool rowHasMasked(int r) const { return m_rowCounts[std::size_t(r)] > 0; }

    // Masks a pixel for `why`, unless it is masked already (the first reason
    // stays).
    void mark(int x, int row, MaskReason why);
    // Every pixel masked in `other` (of the same size) masked here too.
    void include(const PixelMask& other);

    MaskCounts counts() const;

    // Masks of the same size that mask the same pixels for the same reasons.
    friend bool operator==(const PixelMask& a, const PixelMask& b);

private:
    std::size_t index(int x, int row) const {
        return std::size_t(row) * std::size_t(m_width) + std::size_t(x);
    }

    int m_width = 0;
    int m_height = 0;
    // One per pixel, row after row; set aside at the first pixel masked, so
    // that a mask of a detector without defects (most of them) costs
    // nothing to make, copy or look at.
    std::vector<std::uint8_t> m_reasons;
    std::vector<std::uint8_t> m_goodRow; // what row() gives until then
    std::vector<int> m_rowCounts;        // masked pixels per row
    std::size_t m_masked = 0;
};

// A mask from a frame of the detector's size: every pixel that is not 0 is
// masked (the NeXus pixel_mask convention), as Given. NaN counts as masked.
PixelMask maskFromFrame(FrameRef frame);

// The mask of the transposed frame (see transposedFrame): pixel (x, row)
// becomes (row, x).
PixelMask transposedMask(const PixelMask& mask);

// Why a mask cannot be used with frames of width x height; empty when it can.
QString maskSizeProblem(const PixelMask& mask, int width, int height);

// "3 pixels masked: 1 given in the mask, 2 single pixels far above all their
// neighbours" (empty for none).
QString maskCountsText(const MaskCounts& counts);

// {"total": 3, "given": 1, "isolated": 2, ...}: every reason, by its key.
QJsonObject maskCountsJson(const MaskCounts& counts);

} // namespace rowshift
