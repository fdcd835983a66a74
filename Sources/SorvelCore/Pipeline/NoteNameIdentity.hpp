#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// Who a note is: the UTC minute it was made in and a four-character suffix. Both are part of
// the note's file name, so an attempt that knows the recorded name renders and writes the same
// note again instead of a second one.
struct NoteNameIdentity {
    double date = 0; // seconds since 1970-01-01 UTC, a whole minute for a parsed name
    std::string suffix;

    // Reads "yyyy-MM-dd-HHmm-<suffix>[-<slug>][.md]": an optional ".md" is dropped, the rest is
    // split at every "-" (empty pieces count), the first four pieces must be a real UTC date and
    // minute with full-width digits, the fifth exactly four letters or digits of any script.
    // Later pieces are not examined. Anything else gives no identity. Pure.
    static std::optional<NoteNameIdentity> parse(std::string_view filename);

    friend bool operator==(const NoteNameIdentity&, const NoteNameIdentity&) = default;
};

} // namespace sorvel
