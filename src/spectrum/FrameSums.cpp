/*
 * Sums frames in an order fixed by their indices: add, append and fromNodes all go through push,
 * which merges sibling nodes at the end of the list, and total adds what remains from left to
 * right. BinSums::field lets the merges treat the five fields alike.
 */
#include "spectrum/FrameSums.h"

#include <utility>

namespace rowshift {

namespace {

long long sizeOf(int level) {
    // fromNodes keeps levels at 30 or less, within the shift's range.
    return 1LL << level;
}

// Whether `right` is the right half of the node whose left half is `left`.
bool areSiblings(const FrameSums::Node& left, const FrameSums::Node& right) {
    // Example: a level-1 node at frame 4 and one at frame 6 are siblings (4 % 4 == 0); at frames 2
    // and 4 they are not, since 2 % 4 != 0.
    return left.level == right.level && left.first % sizeOf(left.level + 1) == 0 &&
           right.first == left.first + sizeOf(left.level);
}

void addInto(BinSums& into, const BinSums& more) {
    for (int i = 0; i < BinSums::FieldCount; ++i) {
        std::vector<double>& to = into.field(i);
        const std::vector<double>& from = more.field(i);
        // Runs over the entries of `into`, so `more` must have at least as many.
        for (std::size_t b = 0; b < to.size(); ++b)
            to[b] += from[b];
    }
}

bool sameSizes(const BinSums& sums) {
    for (int i = 1; i < BinSums::FieldCount; ++i)
        if (sums.field(i).size() != sums.counts.size())
            return false;
    return true;
}

std::size_t binsOf(const BinSums& sums) {
    return sums.counts.size();
}

} // namespace

std::vector<double>& BinSums::field(int i) {
    // Forwards to the const overload so that the switch exists once.
    return const_cast<std::vector<double>&>(std::as_const(*this).field(i));
}

const std::vector<double>& BinSums::field(int i) const {
    switch (i) {
    case 0:
        return counts;
    case 1:
        return pixels;
    case 2:
        return variance;
    case 3:
        return readCoverage;
    default:
        // Every index other than 0 to 3 gives darkVariance.
        return darkVariance;
    }
}

// Nodes arrive in frame order, each list already merged as far as it goes,
// so a new pair of siblings can only form at the end.
void FrameSums::push(Node node) {
    m_end = node.first + int(sizeOf(node.level));
    m_nodes.push_back(std::move(node));
    // Example: leaves 0 and 1 merge into [0, 2); leaves 2 and 3 merge into [2, 4), which then
    // merges with [0, 2) into the level-2 node [0, 4).
    while (m_nodes.size() >= 2 && areSiblings(m_nodes[m_nodes.size() - 2], m_nodes.back())) {
        Node right = std::move(m_nodes.back());
        m_nodes.pop_back();
        Node& left = m_nodes.back();
        addInto(left.sums, right.sums);
        ++left.level;
    }
}

void FrameSums::add(BinSums frame) {
    push(Node{m_end, 0, std::move(frame)});
}

QString FrameSums::append(FrameSums later) {
    if (later.empty())
        return {};
    // The later run must start exactly where this one ends.
    if (later.m_first != m_end)
        return QStringLiteral("the sums of frames %1 to %2 cannot follow those of frames %3 to %4.")
            .arg(later.m_first)
            .arg(later.m_end - 1)
            .arg(m_first)
            .arg(m_end - 1);
    // Only the first nodes are compared; an empty run takes any number of bins.
    if (!m_nodes.empty() && binsOf(later.m_nodes.front().sums) != binsOf(m_nodes.front().sums))
        return QStringLiteral("the sums have %1 bins, not %2 as before.")
            .arg(binsOf(later.m_nodes.front().sums))
            .arg(binsOf(m_nodes.front().sums));
    // Pushed one by one, the later nodes merge across the seam too: [0, 2), [2, 3) followed by [3,
    // 4) ends as [0, 4).
    for (Node& node : later.m_nodes)
        push(std::move(node));
    return {};
}

BinSums FrameSums::total() const {
    if (m_nodes.empty())
        return {};
    // A copy of the leftmost node, then each next node added to it.
    BinSums total = m_nodes.front().sums;
    for (std::size_t i = 1; i < m_nodes.size(); ++i)
        addInto(total, m_nodes[i].sums);
    return total;
}

QString FrameSums::fromNodes(int first, std::vector<Node> nodes, FrameSums& result) {
    // Reset even when the nodes fail, so a failed call leaves empty sums starting at `first`.
    result = FrameSums(first);
    long long next = first;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        // Each node must be in range, follow the last without a gap, start on a multiple of its
        // size and end within int.
        if (node.level < 0 || node.level > 30 || node.first != next ||
            node.first % sizeOf(node.level) != 0 || next + sizeOf(node.level) > (1LL << 31) - 1)
            return QStringLiteral("node %1 is not the next aligned run of frames.").arg(i);
        if (!sameSizes(node.sums) || binsOf(node.sums) != binsOf(nodes.front().sums))
            return QStringLiteral("node %1 has another number of bins.").arg(i);
        next += sizeOf(node.level);
    }
    // Pushed only after every node passed, so the result never holds part of a bad list.
    for (Node& node : nodes)
        result.push(std::move(node));
    return {};
}

} // namespace rowshift
