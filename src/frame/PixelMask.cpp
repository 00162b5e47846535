/*
 * Keeps, for each pixel, the reason it was masked, and turns those reasons into report text and
 * JSON. mark() records only the first reason a pixel gets, and the per-pixel array is set aside
 * only at the first real mark. The per-row counts let include() and transposedMask() skip rows
 * with no masked pixel. counts() tallies the stored reasons, and maskCountsText() and
 * maskCountsJson() report that tally in MaskReasons order.
 */
#include "frame/PixelMask.h"

#include <QStringList>

#include <cmath>

namespace rowshift {

const char* maskReasonKey(MaskReason reason) {
    switch (reason) {
    case MaskReason::None:
        break;
    case MaskReason::Given:
        return "given";
    case MaskReason::NotANumber:
        return "notANumber";
    case MaskReason::Sentinel:
        return "sentinel";
    case MaskReason::TopOfType:
        return "topOfType";
    case MaskReason::Column:
        return "column";
    case MaskReason::Isolated:
        return "isolated";
    case MaskReason::Persistent:
        return "persistent";
    }
    // Reached for None, and for any byte that is not one of the enumerators.
    return "none";
}

QString maskReasonText(MaskReason reason) {
    switch (reason) {
    case MaskReason::None:
        break;
    case MaskReason::Given:
        return QStringLiteral("given in the mask");
    case MaskReason::NotANumber:
        return QStringLiteral("not a number");
    case MaskReason::Sentinel:
        return QStringLiteral("negative codes of a counting detector");
    case MaskReason::TopOfType:
        return QStringLiteral("at the top of their sample type (saturated or wrapped around)");
    case MaskReason::Column:
        return QStringLiteral("in columns one pixel wide far above or below their neighbours");
    case MaskReason::Isolated:
        return QStringLiteral("single pixels far above all their neighbours");
    case MaskReason::Persistent:
        return QStringLiteral("far above their neighbours in the same place in every frame");
    }
    return QStringLiteral("not masked");
}

std::size_t MaskCounts::total() const {
    std::size_t sum = 0;
    for (const std::size_t count : byReason)
        sum += count;
    return sum;
}

// Adds slot by slot, including slot 0 (None), which counts() never increments.
MaskCounts& MaskCounts::operator+=(const MaskCounts& other) {
    for (std::size_t i = 0; i < byReason.size(); ++i)
        byReason[i] += other.byReason[i];
    return *this;
}

// m_goodRow is a row of width zero bytes, which row() hands out while m_reasons is still empty.
// m_rowCounts starts at height zeros.
PixelMask::PixelMask(int width, int height)
    : m_width(width), m_height(height), m_goodRow(std::size_t(width), std::uint8_t(0)),
      m_rowCounts(std::size_t(height), 0) {}

void PixelMask::mark(int x, int row, MaskReason why) {
    if (why == MaskReason::None)
        return;
    // At the first real mark, a 1024 x 512 mask sets aside 524288 zero bytes.
    if (m_reasons.empty())
        m_reasons.assign(std::size_t(m_width) * std::size_t(m_height), std::uint8_t(0));
    std::uint8_t& reason = m_reasons[index(x, row)];
    // A second mark of the same pixel changes nothing, so m_masked always equals the number of
    // non-zero bytes.
    if (reason != 0)
        return;
    reason = std::uint8_t(why);
    // x and row are not range-checked; they must lie inside the mask.
    ++m_rowCounts[std::size_t(row)];
    ++m_masked;
}

// other must have this mask's size, since its row counts and rows are indexed by this mask's
// height and width. A pixel already masked here keeps its own reason.
void PixelMask::include(const PixelMask& other) {
    for (int r = 0; r < m_height; ++r) {
        if (!other.rowHasMasked(r))
            continue;
        const std::span<const std::uint8_t> reasons = other.row(r);
        for (int x = 0; x < m_width; ++x)
            if (reasons[std::size_t(x)] != 0)
                mark(x, r, MaskReason(reasons[std::size_t(x)]));
    }
}

bool operator==(const PixelMask& a, const PixelMask& b) {
    if (a.m_width != b.m_width || a.m_height != b.m_height || a.m_masked != b.m_masked ||
        a.m_rowCounts != b.m_rowCounts)
        return false;
    // With nothing masked, no real mark has happened, so both reason arrays are still empty and
    // there is nothing to compare.
    return a.m_masked == 0 || a.m_reasons == b.m_reasons;
}

MaskCounts PixelMask::counts() const {
    MaskCounts counts;
    if (m_masked == 0)
        return counts;
    // Each stored byte came from a MaskReason passed to mark(), so it is below MaskReasonCount and
    // indexes byReason directly.
    for (const std::uint8_t reason : m_reasons)
        if (reason != 0)
            ++counts.byReason[reason];
    return counts;
}

PixelMask maskFromFrame(FrameRef frame) {
    PixelMask mask(frame.width(), frame.height());
    // visitSampleType passes a zero of the frame's sample type, so T is that type.
    visitSampleType(frame.type(), [&](auto zero) {
        using T = decltype(zero);
        for (int r = 0; r < frame.height(); ++r) {
            const std::span<const T> row = frame.row<T>(r);
            // The test is written as !(v == 0) rather than v != 0 so that NaN is masked: NaN == 0
            // is false, so the negation is true.
            for (int x = 0; x < frame.width(); ++x)
                if (!(row[std::size_t(x)] == T(0)))
                    mask.mark(x, r, MaskReason::Given);
        }
    });
    return mask;
}

PixelMask transposedMask(const PixelMask& mask) {
    PixelMask turned(mask.height(), mask.width());
    for (int r = 0; r < mask.height(); ++r) {
        if (!mask.rowHasMasked(r))
            continue;
        // Unmasked pixels give None, which mark() ignores. A 640 x 480 mask becomes 480 x 640.
        for (int x = 0; x < mask.width(); ++x)
            turned.mark(r, x, mask.reason(x, r));
    }
    return turned;
}

QString maskSizeProblem(const PixelMask& mask, int width, int height) {
    if (mask.width() == width && mask.height() == height)
        return {};
    return QStringLiteral("the mask is %1 x %2 but the frames are %3 x %4.")
        .arg(mask.width())
        .arg(mask.height())
        .arg(width)
        .arg(height);
}

QString maskCountsText(const MaskCounts& counts) {
    const std::size_t total = counts.total();
    // Reasons with a zero count are left out, and a total of 1 reads "pixel".
    if (total == 0)
        return {};
    QStringList parts;
    for (const MaskReason reason : MaskReasons)
        if (counts.of(reason) > 0)
            parts << QStringLiteral("%1 %2").arg(counts.of(reason)).arg(maskReasonText(reason));
    return QStringLiteral("%1 %2 masked: %3")
        .arg(total)
        .arg(total == 1 ? QStringLiteral("pixel") : QStringLiteral("pixels"))
        .arg(parts.join(QStringLiteral(", ")));
}

QJsonObject maskCountsJson(const MaskCounts& counts) {
    QJsonObject object{{QStringLiteral("total"), qint64(counts.total())}};
    for (const MaskReason reason : MaskReasons)
        object.insert(QLatin1String(maskReasonKey(reason)), qint64(counts.of(reason)));
    return object;
}

} // namespace rowshift
