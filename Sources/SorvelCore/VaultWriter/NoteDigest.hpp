#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// The SHA-256 of a note's bytes as written, the form the note locator matches a note left as it
// was by. Pure; never throws.
class NoteDigest {
public:
    // 64 lower-case hexadecimal digits; none only when hashing fails.
    static std::optional<std::string> of(std::string_view text);
};

} // namespace sorvel
