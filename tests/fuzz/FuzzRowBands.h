#pragma once

#include "FuzzCheck.h"

#include "frame/FrameSource.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace rowshift {

// Frame `index` a band of rows at a time, as a spectrum reads it, from a
// source that offers bands: a band at the top, one at the bottom and one
// that does not fit. Each is refused naming `file`, or holds the rows of
// `whole` (the frame read whole, when that succeeded) byte for byte.
inline void checkRowBands(FrameSource& source, int index, const Frame* whole, const QString& file) {
    const std::optional<FrameShape> shape = source.shapeOfRowBands();
    if (!shape)
        return;
    FUZZ_REQUIRE(shape->width >= 1 && shape->height >= 1);
    const int rows = std::min(shape->height, 3);
    Frame band(shape->width, rows, shape->type);
    for (int firstRow : {0, shape->height - rows, shape->height}) {
        const QString error = source.readRowBand(index, firstRow, band);
        if (!error.isEmpty()) {
            FUZZ_REQUIRE(error.contains(file));
            continue;
        }
        FUZZ_REQUIRE(firstRow + rows <= shape->height);
        if (whole) {
            FUZZ_REQUIRE(whole->width() == shape->width && whole->height() == shape->height &&
                         whole->type() == shape->type);
            FUZZ_REQUIRE(
                std::memcmp(band.bytes().data(),
                            whole->bytes().data() + std::size_t(firstRow) * whole->rowBytes(),
                            band.bytes().size()) == 0);
        }
    }
}

} // namespace rowshift
