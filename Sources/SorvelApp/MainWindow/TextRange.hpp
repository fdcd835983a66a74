#pragma once

#include <QtGlobal>

#include <limits>

namespace sorvel {

// A span of a QString in UTF-16 code units. A location of `notFound` means no location.
struct TextRange {
    static constexpr qsizetype notFound = std::numeric_limits<qsizetype>::max();

    qsizetype location = 0;
    qsizetype length = 0;

    qsizetype end() const { return location + length; }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

} // namespace sorvel
