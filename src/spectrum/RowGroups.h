#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace rowshift {

// Rows of 8- and 16-bit samples moved by whole bins, summed in 32-bit
// integers before they are put onto the bins. A row placed whole = a K + r
// bins to the left (0 <= r < K) lands as a row placed r bins would, moved
// back by a whole columns; so the rows of a frame add up, each moved by its
// own a columns, into one integer sum per phase r, which goes onto the bins
// once a frame. Adding small integers into a sum that stays in the
// processor's cache is several times faster than adding doubles into the
// bins: this is what keeps the sum of a series near the speed of reading
// it. The counts are those of putting each row onto the bins by itself:
// exactly with one bin per column (or any power of two), to rounding when
// counts are split over finer bins.
class RowGroups {
public:
    // Adds a row that lands `whole` bins to the left (BinPlacement::whole,
    // fraction 0). A phase's sum about to overflow 32 bits is put onto
    // `counts` first.
    template <class T>
    void add(std::span<const T> row, long long whole, int oversample, std::span<double> counts);

    // The same for a row whose values are not yet looked at: it is added
    // only when every sample of it, on the grid or off it, is below `top`
    // (the first saturated or wrapped-around value), and left out, with the
    // sums as they were, when one is not. Returns whether it was added. The
    // look is made in the pass that adds the row, so a clean row is read
    // once.
    template <class T>
    bool addBelow(std::span<const T> row, long long whole, int oversample, std::span<double> counts,
                  std::uint32_t top);

    // Puts every phase's sum onto `counts` and empties them.
    void depositInto(int oversample, std::span<double> counts);

private:
    // By the column the rows were moved onto, 0 to width (the pixel moved
    // onto column `width` still reaches the grid's last bins when r > 0).
    struct Phase {
        std::vector<std::uint32_t> sum;
        int rows = 0;
    };
    // A phase sum for each of `oversample` phases, over rows `width` wide.
    void prepareFor(std::size_t width, int oversample);
    void deposit(Phase& phase, int r, int oversample, std::span<double> counts);

    std::size_t m_width = 0;
    std::vector<Phase> m_phases; // kept from frame to frame, so no allocation after the first
};

} // namespace rowshift
