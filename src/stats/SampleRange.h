#pragma once

namespace rowshift {

// Inclusive indices of samples (rows, columns, bins) of a profile; from <= to.
struct SampleRange {
    int from = 0;
    int to = 0;

    int size() const { return to - from + 1; }
    bool contains(int i) const { return i >= from && i <= to; }
    friend bool operator==(const SampleRange&, const SampleRange&) = default;
};

} // namespace rowshift
