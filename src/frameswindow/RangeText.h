#pragma once

#include "find/CurvatureFinder.h"

#include <QString>

#include <optional>

namespace rowshift {

// A range of columns or rows as the find options take it and the command
// line writes it: "FROM:TO", both ends included; empty for all.
struct RangeTextRead {
    std::optional<SampleRange> range; // nothing: all
    QString error;                    // names the field when the text is no range

    bool ok() const { return error.isEmpty(); }
};
RangeTextRead parseRangeText(const QString& text, const QString& field);
QString rangeText(const SampleRange& range);

} // namespace rowshift
