#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// What a note is known by whatever its user does to it: renamed, filed in another folder,
// written into, its transcript corrected, a value reformatted by a property editor. The
// varnistel layout's front matter has its own "id:" line. The generic layout's "date:" line,
// read as a point in time, stands for the note, since no two notes of one program share a date
// (the pipeline makes sure of it); its "title:" line only tells apart two notes of one second
// that another copy of the program wrote. Nothing is added to the note.
//
// An identity is 64 lower-case hexadecimal digits; its first 32 come from the "id:" or "date:"
// line alone, so a search reads the head of a file before it reads the file whole. Records of
// an earlier version hold generic identities drawn from the date text and the transcript:
// answersFor still matches them by their first 32 digits. Pure (but ofFile); never throws.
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
    // Whether a note whose identity is `found` is the note a record holding `recorded` speaks
    // of: the same identity, or, for a record of an earlier version (whose generic identity
    // went with the transcript, which its user may have corrected since), the same first 32
    // digits.
    static bool answersFor(std::string_view found, std::string_view recorded);
    // Whether `identity` is that of a generic note dated at the whole second `date` (seconds
    // since 1970 UTC), however it was stored.
    static bool isDated(std::string_view identity, double date);
};

} // namespace sorvel
