#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// How the vault's notes are read: the one door through which the note index and the locator
// open a note file, so that what is read can be counted. Implementations never throw and may be
// called from any thread.
class NoteFileReader {
public:
    struct Read {
        enum class Result {
            read,     // text holds what was asked for
            unusable, // not a regular file, gone since it was listed, or not ours to read
            failed,   // the drive refused: what the file holds cannot be told
        };
        Result result = Result::failed;
        std::string text{};
    };

    virtual ~NoteFileReader() = default;

    // The file's first `most` bytes, or all of them when none. Blocks.
    virtual Read read(const std::filesystem::path& file,
                      std::optional<std::size_t> most = std::nullopt) const = 0;
};

} // namespace sorvel
