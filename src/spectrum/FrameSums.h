#pragma once

#include <QString>

#include <vector>

namespace rowshift {

// The per-bin sums of one frame or of a run of frames: counts, the real
// pixels that went into each bin, and what the error bars are made of (the
// variance, the coverage of the pixels whose read noise is added at the end,
// the dark frame's read-noise variance). Every vector has one entry a bin.
struct BinSums {
    std::vector<double> counts;
    std::vector<double> pixels;
    std::vector<double> variance;
    std::vector<double> readCoverage;
    std::vector<double> darkVariance;

    static constexpr int FieldCount = 5;
    // The fields in the order above, for code that treats them alike.
    std::vector<double>& field(int i);
    const std::vector<double>& field(int i) const;
};

// The sums of a run of consecutive frames, added up in an order that the
// frames' indices alone decide. Floating-point addition is not associative:
// summed frame after frame, a series split over several processes would add
// its parts in another order and come out a few bits different. Here each
// frame's sums are a leaf of a binary tree over the frame index: the node at
// level k holds the frames [i 2^k, (i + 1) 2^k) and is always its left half
// plus its right half, and the total adds the nodes that remain from left to
// right. Whoever computes the pieces, and in whatever grouping they are put
// together, every sum is made of the same two operands, so the result is the
// same bits.
class FrameSums {
public:
    struct Node {
        int first = 0; // the first frame it holds
        int level = 0; // it holds 2^level frames
        BinSums sums;
    };

    // Sums that will start at frame `first`.
    explicit FrameSums(int first = 0) : m_first(first), m_end(first) {}

    int first() const { return m_first; }
    int end() const { return m_end; } // one past the last frame held
    bool empty() const { return m_first == m_end; }
    // The nodes in frame order: only complete ones, each merged with its
    // sibling as soon as both are there.
    const std::vector<Node>& nodes() const { return m_nodes; }

    // Adds the sums of frame end(). Every frame has the same number of bins.
    void add(BinSums frame);
    // Appends the sums of the frames that follow these. Empty, or why they
    // cannot follow (another start, another number of bins).
    QString append(FrameSums later);
    // The sums of all the frames held; empty vectors when there are none.
    BinSums total() const;

    // Sums as `nodes()` listed them, for sums that travelled between
    // processes. Empty, or why the nodes do not describe a run of frames.
    static QString fromNodes(int first, std::vector<Node> nodes, FrameSums& result);

private:
    void push(Node node);

    int m_first = 0;
    int m_end = 0;
    std::vector<Node> m_nodes;
};

} // namespace rowshift
