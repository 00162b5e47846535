/*
 * Shifts a colour image row by row by splitting each pixel row into red, green and blue bytes.
 * Each channel is moved as an 8-bit row by a per-row mover, and the results are packed back with
 * full alpha. The two entry points differ only in the mover: per-row shifts through shiftRow, or a
 * grid through RowRemapper.
 */
#include "imageops/ColourShift.h"

#include "imageops/RowRemap.h"

#include <cstdint>
#include <vector>

namespace rowshift {

namespace {

// Every row's channels through moveRow(row, in, out).
template <class MoveRow> QImage movedChannels(const QImage& image, MoveRow&& moveRow) {
    QImage out(image.size(), QImage::Format_RGB32);
    // A failed allocation is returned as the null image.
    if (out.isNull())
        return out;
    const std::size_t width = std::size_t(image.width());
    std::vector<std::uint8_t> channelIn(width), channelOut(width);
    for (int y = 0; y < image.height(); ++y) {
        const auto* source = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        auto* target = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (std::size_t x = 0; x < width; ++x)
            target[x] = 0xff000000u;
        // Bits 16, 8 and 0: red, green, blue.
        for (const int bit : {16, 8, 0}) {
            for (std::size_t x = 0; x < width; ++x)
                channelIn[x] = std::uint8_t(source[x] >> bit);
            moveRow(y, std::span<const std::uint8_t>(channelIn),
                    std::span<std::uint8_t>(channelOut));
            for (std::size_t x = 0; x < width; ++x)
                target[x] |= QRgb(channelOut[x]) << bit;
        }
    }
    return out;
}

} // namespace

QImage shiftedColourImage(const QImage& image, std::span<const double> shiftsByRow,
                          ShiftOptions options) {
    return movedChannels(image,
                         [&](int y, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                             // Row y takes shiftsByRow[y], the same shift for all three channels.
                             shiftRow<std::uint8_t>(in, out, shiftsByRow[std::size_t(y)], options);
                         });
}

QImage shiftedColourImage(const QImage& image, const ShiftGrid& grid, ShiftOptions options) {
    // A single remapper is built for the image and used for every row and channel.
    RowRemapper remapper(grid, options);
    return movedChannels(image, [&](int y, std::span<const std::uint8_t> in,
                                    std::span<std::uint8_t> out) { remapper.remap(y, in, out); });
}

} // namespace rowshift
