#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// Audio is never deleted. A file that failed to become a note goes into <base>/failed/ beside
// a "<name>.error.txt" sidecar that says why; a file that is done with goes to the Trash.
// No state, no locks; callers preserve into one failed folder one file at a time.
class FailedAudioFolder {
public:
    struct Destination {
        std::filesystem::path file;
        std::filesystem::path sidecar;
    };

    // Writes the sidecar (the error's text form, then "\n\n" and the details when given, then
    // "\n\nOriginal file name: " and the name when it had to be shortened) atomically, then
    // moves the file to the first free name in <base>/failed without ever replacing a file.
    // Returns the new location. Throws SorvelError::captureFailed whose message ends by telling
    // where the audio still is; a failed/ that is a symbolic link is refused at the folder step
    // (ELOOP), before anything is written or moved.
    static std::filesystem::path preserveFailed(const std::filesystem::path& file,
                                                const std::filesystem::path& base,
                                                const std::exception& error,
                                                const std::optional<std::string>& details = {});

    // Throws SorvelError::captureFailed "Could not move <path> to Trash: <error>".
    static void moveToTrash(const std::filesystem::path& item);

    // The first name for `filename` not taken by a file in `failedDirectory`, and its sidecar.
    // A name too long to carry the sidecar's suffix and a counter within the file system's limit
    // is shortened as for the Trash ("<start>~<counter><extension>", at most 200 bytes).
    static Destination uniqueFailedDestination(const std::string& filename,
                                               const std::filesystem::path& failedDirectory);

    // "mic.caf", 2 -> "mic-2.caf"; "archive.tar.gz", 2 -> "archive.tar-2.gz"; "notes", 2 ->
    // "notes-2".
    static std::string suffixedFilename(const std::string& filename, unsigned long long counter);
};

} // namespace sorvel
