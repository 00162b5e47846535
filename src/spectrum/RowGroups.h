#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace rowshift {

// Rows of 8- and 16-bit samples that land on the same bins, summed in 32-bit
// integers before they are put onto the bins. With whole shifts a frame has
// as many placements as distinct shifts, a few dozen for thousands of rows,
// and adding small integers is several times faster than adding doubles:
// this is what keeps the sum of a series near the speed of reading it. The
// counts are those of putting each row onto the bins by itself: exactly with
// one bin per column, to rounding when counts are split over finer bins.
class RowGroups {
public:
    // Adds a row that lands `whole` bins to the left (BinPlacement::whole,
    // fraction 0). A group about to overflow 32 bits is put onto `counts`
    // first.
    template <class T>
    void add(std::span<const T> row, long long whole, int oversample, std::span<double> counts);

    // Puts every group onto `counts` (depositRow with its placement) and
    // empties them.
    void depositInto(int oversample, std::span<double> counts);

private:
    struct Group {
        long long whole = 0;
        std::vector<std::uint32_t> sum;
        int rows = 0;
        bool empty = true;
    };
    void deposit(Group& group, int oversample, std::span<double> counts);

    std::vector<Group> m_groups; // kept from frame to frame, so no allocation after the first
    std::map<long long, std::size_t> m_byPlacement;
};

} // namespace rowshift
