#pragma once

#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace sorvel::test {

// Sets a file's modification time to the exact instant given.
inline void setModificationTime(const std::filesystem::path& file, std::time_t seconds,
                                long nanoseconds = 0) {
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = seconds, .tv_nsec = nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << std::strerror(errno);
}

// What the note is known by as it is now, as an outcome of a note that takes its place names it.
inline WatchFileOutcome::ReplacedNote replacedNoteOf(const std::filesystem::path& note) {
    const auto digest = WatchFileDigest::ofFile(note);
    return {.sha256 = digest ? digest->hexadecimal() : std::string(),
            .identity = NoteIdentity::ofFile(note)};
}

// The outcome of a note that took the place of the earlier note.
inline WatchFileOutcome inPlaceOf(WatchFileOutcome outcome,
                                  WatchFileOutcome::ReplacedNote earlier) {
    outcome.replaced = std::move(earlier);
    return outcome;
}

// The Trash's files folder under the test process's own XDG data folder.
inline std::filesystem::path trashFilesFolder() {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
}

// How many files in the Trash hold exactly these bytes.
inline std::size_t trashedCopies(const std::string& bytes) {
    std::size_t count = 0;
    std::error_code ignored;
    for (std::filesystem::directory_iterator it(trashFilesFolder(), ignored), end;
         !ignored && it != end; it.increment(ignored))
        if (it->is_regular_file() && readTextFile(it->path()) == bytes)
            ++count;
    return count;
}

// Where the audio of one Ogg Opus stream's bytes begins: its third page, after the two header
// pages; npos when there is none.
inline std::size_t oggAudioStart(const std::string& stream) {
    std::size_t page = 0;
    for (int seen = 0; seen < 3 && page != std::string::npos; ++seen)
        page = stream.find("OggS", seen == 0 ? 0 : page + 1);
    return page;
}

// Quotes text for /bin/sh.
inline std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace sorvel::test
