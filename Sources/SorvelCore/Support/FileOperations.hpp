#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// File helpers shared by every store. Failures throw std::system_error whose what() is the
// platform's own description of the error (strerror text, no prefix).

// Writes the bytes to a temporary file in the destination's folder (".sorvel-atomic-" and six
// random letters or digits), fsyncs it, renames it over the destination and fsyncs the folder:
// a reader or a crash sees the old file or the new one, whole. The temporary file is removed
// when a step fails.
inline constexpr std::string_view atomicWriteTemporaryPrefix = ".sorvel-atomic-";
void atomicWriteFile(const std::filesystem::path& destination, std::string_view bytes);

// Creates a file that must not exist yet (a link in its place is refused too), writes the bytes
// and fsyncs it; no temporary file of its own. The file is removed again when a step fails.
void writeNewFile(const std::filesystem::path& file, std::string_view bytes);

// Moves a file or folder to a destination that must not exist yet; an existing destination
// fails with EEXIST and is never replaced. Works within one file system.
void moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Makes a rename or removal in the folder durable when it can. For steps already taken: a
// folder that cannot be synced must not turn them into a reported failure. Never throws.
void syncFolderBestEffort(const std::filesystem::path& folder);

// Writes every byte to the descriptor, retrying short writes and EINTR.
void writeAllBytes(int fd, std::string_view bytes);

// Reads a regular file whole; a folder, FIFO or device in its place is an error.
std::string readWholeFile(const std::filesystem::path& file);

// At most `limit` bytes from the start of the regular file `name` in the folder open on
// `folder` (AT_FDCWD: `name` is a path), never through a link; none when it cannot be opened or
// read, or is a link, FIFO, device or folder. For files others may have put there: only what is
// asked for is read, whatever their size.
std::optional<std::string> readFileStart(int folder, const char* name, std::size_t limit);

// True when the name can be joined to a folder without leaving it: not empty, no "/", no NUL,
// not "." or "..". Names read from stored records go through this before any use.
bool isPlainPathComponent(std::string_view name);

// Whether anything, a dangling link included, is at the path; an unreadable parent answers no.
bool somethingAt(const std::filesystem::path& path);

// Throws std::system_error for the errno value, described by the platform alone.
[[noreturn]] void throwSystemError(int errorNumber);

} // namespace sorvel
