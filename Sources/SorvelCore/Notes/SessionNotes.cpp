/*
 * Stores one text file through a chain of renames and picks the newest complete copy when reading
 * it back. A write fills the working name, moves the finished file to the ready name and then over
 * the final one, so an interruption between the two moves leaves a full copy that the next read
 * can finish moving. Loading does that move first and only then reads and checks the bytes. No
 * state is kept in memory: the file names and modification times are the only record of how far a
 * write got.
 */
#include "SorvelCore/Notes/SessionNotes.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel::SessionNotes {

namespace {

std::string describe(int errorNumber) {
    return std::system_error(errorNumber, std::generic_category()).what();
}

// Uses lstat, so a symbolic link counts as an entry even when its target is gone. A path that
// cannot be examined for any reason reads as absent.
bool entryExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::optional<struct timespec> modificationTime(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info.st_mtim;
}

// The ready file is always the newer snapshot when it exists; equal times happen on file
// systems with coarse timestamps, so only a ready file that is strictly older stays put.
bool shouldPromote(const std::filesystem::path& notes, const std::filesystem::path& ready) {
    if (!entryExists(notes))
        return true;
    const auto notesTime = modificationTime(notes);
    const auto readyTime = modificationTime(ready);
    // Without both times there is no ground for replacing notes.md, so it stays.
    if (!notesTime || !readyTime)
        return false;
    // Whole seconds decide first and nanoseconds only break a tie. A ready file at 100 s and 0 ns
    // beats notes at 99 s and 900,000,000 ns, although its nanosecond part is smaller.
    if (readyTime->tv_sec != notesTime->tv_sec)
        return readyTime->tv_sec > notesTime->tv_sec;
    return readyTime->tv_nsec >= notesTime->tv_nsec;
}

void promoteReadySnapshotIfNeeded(const std::filesystem::path& sessionDir, const LogSink& log) {
    const auto ready = readyURL(sessionDir);
    const auto notes = notesURL(sessionDir);
    if (!entryExists(ready) || !shouldPromote(notes, ready))
        return;
    // The writer promoting it first is no failure.
    if (::rename(ready.c_str(), notes.c_str()) != 0 && errno != ENOENT)
        Logger("SessionNotes", log)("Could not promote " + ready.string() + " to " +
                                    notes.string() + ": " + describe(errno));
}

// An unreadable file counts as not holding the text, so the caller goes on to report its own
// rename error instead of a read error.
bool holdsText(const std::filesystem::path& file, const std::string& text) {
    try {
        return readWholeFile(file) == text;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::filesystem::path notesURL(const std::filesystem::path& dir) {
    return dir / fileName;
}
std::filesystem::path writingURL(const std::filesystem::path& dir) {
    return dir / writingFileName;
}
std::filesystem::path readyURL(const std::filesystem::path& dir) {
    return dir / readyFileName;
}

// A failure before the first rename leaves notes.md untouched. A failure of the second leaves the
// complete text under the ready name, where the next load can promote it.
void writeSnapshot(const std::string& text, const std::filesystem::path& sessionDir) {
    const auto notes = notesURL(sessionDir);
    const auto writing = writingURL(sessionDir);
    const auto ready = readyURL(sessionDir);
    const auto failure = [&](const std::string& cause, int errorNumber) {
        return SorvelError::captureFailed(
            "Could not save meeting notes to " + notes.string() + ": " + cause, errorNumber);
    };

    ::unlink(writing.c_str());
    // The unlink before this makes the open create a fresh file instead of writing through a link
    // or into an old file left at that name.
    const int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        // errno is copied at once because building the message makes calls that may change it.
        const int error = errno;
        throw failure("could not create " + writing.string(), error);
    }
    try {
        writeAllBytes(fd, text);
        // The flush has to come before the renames. Otherwise a crash could leave notes.md naming
        // a file whose contents never reached the disk.
        if (::fsync(fd) != 0)
            throwSystemError(errno);
    } catch (const std::exception& error) {
        ::close(fd);
        ::unlink(writing.c_str());
        throw failure(errorTextForm(error), SorvelError::errorNumberOf(error));
    }
    // close() can still report a delayed write error, so the snapshot is not renamed until it
    // succeeds. The descriptor is not closed a second time after a failure.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(writing.c_str());
        throw failure(describe(error), error);
    }
    ::unlink(ready.c_str());
    if (::rename(writing.c_str(), ready.c_str()) != 0) {
        const int error = errno;
        throw failure(describe(error), error);
    }
    // rename() replaces an existing notes.md in one step, or creates it. A reader that found
    // the ready snapshot may have promoted it in between: then notes.md already holds this text.
    if (::rename(ready.c_str(), notes.c_str()) != 0) {
        const int error = errno;
        // A missing ready file is accepted only if notes.md holds exactly this text; any other
        // content means that this snapshot was not stored.
        if (error != ENOENT || !holdsText(notes, text))
            throw failure(describe(error), error);
    }
}

std::optional<std::string> loadOrThrow(const std::filesystem::path& sessionDir,
                                       const LogSink& log) {
    // Promotion comes before the existence check because a folder may hold a ready snapshot and no
    // notes.md yet.
    promoteReadySnapshotIfNeeded(sessionDir, log);
    const auto notes = notesURL(sessionDir);
    if (!entryExists(notes))
        return std::nullopt;
    std::string bytes;
    try {
        bytes = readWholeFile(notes);
    } catch (const std::exception& error) {
        throw SorvelError::captureFailed("Could not read meeting notes at " + notes.string() +
                                         ": " + errorTextForm(error));
    }
    // The bytes are checked but not altered: text that passes is returned with its white space and
    // line ends as stored.
    if (!UnicodeText::isValidUTF8(bytes))
        throw SorvelError::captureFailed("Could not read meeting notes at " + notes.string() +
                                         ": the file is not valid UTF-8");
    if (UnicodeText::isBlank(bytes))
        return std::nullopt;
    return bytes;
}

// A caller that must tell damaged or unreadable notes from absent ones needs loadOrThrow instead.
std::optional<std::string> load(const std::filesystem::path& sessionDir, const LogSink& log) {
    try {
        return loadOrThrow(sessionDir, log);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::filesystem::path> existingArtifacts(const std::filesystem::path& sessionDir) {
    std::vector<std::filesystem::path> found;
    for (const auto& path : {notesURL(sessionDir), writingURL(sessionDir), readyURL(sessionDir)})
        if (entryExists(path))
            found.push_back(path);
    return found;
}

} // namespace sorvel::SessionNotes
