#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// What a note is known by whatever its user does to it: renamed, filed in another folder or
// written into, it keeps what the system wrote and leaves alone. The varnistel layout's front
// matter has its own "id:" line; the generic layout's "date:" line and its transcript block
// between the transcript markers stand together for one. Nothing is added to the note.
//
// An identity is 64 lower-case hexadecimal digits; its first 32 come from the front matter
// alone, so a search reads the head of a file before it reads the file whole. Pure (but
// ofFile); never throws.
class NoteIdentity {
public:
    // A file's first bytes that mayBe is given; front matter longer than that is read whole.
    static constexpr std::size_t headBytes = 8192;

    // The identity of a whole note's text; none for a text that carries none (no front matter
    // with an "id:" line, nor one with a "date:" line and a transcript block).
    static std::optional<std::string> of(std::string_view text);
    // Of the note file at the path; none when it cannot be read or carries none.
    static std::optional<std::string> ofFile(const std::filesystem::path& note);
    // Whether a note whose text begins with `head` (its first bytes, or all of them) can have
    // that identity: false only when its front matter, complete within `head`, says it cannot.
    static bool mayBe(std::string_view head, std::string_view identity);
};

} // namespace sorvel
