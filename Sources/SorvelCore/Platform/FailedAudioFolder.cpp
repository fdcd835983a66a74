/*
 * Sets failed audio aside in a "failed" folder under the given base, with a text file next to it
 * saying what went wrong, and passes finished items to the Trash. preserveFailed readies the
 * folder, has uniqueFailedDestination choose a pair of names, writes the sidecar and moves the
 * audio last. Until that final step the source file is untouched. A failure in any of these file
 * operations is rethrown as SorvelError::captureFailed with the path involved.
 */
#include "SorvelCore/Platform/FailedAudioFolder.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/GioTrash.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/ShortenedFileName.hpp"

#include <cerrno>
#include <climits>
#include <system_error>

namespace sorvel {

namespace {

constexpr std::string_view sidecarSuffix = ".error.txt";
// Room for the counter a taken name gets ("-1234567").
constexpr std::size_t counterRoom = 8;
// Longer names could not carry their sidecar's suffix, or a counter, within the file system's
// limit; they are preserved under a shortened name, the original kept in the sidecar.
constexpr std::size_t longestKeptName = NAME_MAX - sidecarSuffix.size() - counterRoom;
// With the ten bytes of the sidecar suffix such a name comes to at most 210 bytes.
constexpr std::size_t longestShortenedName = 200;

// Counts bytes, not characters. Where NAME_MAX is 255 the limit is 255 - 10 - 8 = 237, so a name
// of 237 bytes is kept and one of 238 is shortened.
bool needsShortening(const std::string& filename) {
    return filename.size() > longestKeptName;
}

} // namespace

std::string FailedAudioFolder::suffixedFilename(const std::string& filename,
                                                unsigned long long counter) {
    // Only the last dot separates the extension. A leading dot counts too, so ".caf" with counter
    // 2 becomes "-2.caf".
    const auto dot = filename.rfind('.');
    const std::string suffix = "-" + std::to_string(counter);
    if (dot == std::string::npos)
        return filename + suffix;
    return filename.substr(0, dot) + suffix + filename.substr(dot);
}

FailedAudioFolder::Destination
FailedAudioFolder::uniqueFailedDestination(const std::string& filename,
                                           const std::filesystem::path& failedDirectory) {
    const bool shorten = needsShortening(filename);
    // Counter 1 stands for the unchanged name, which is why the first numbered copy is "-2". A
    // shortened name is given its counter from 1 on.
    const auto nameFor = [&](unsigned long long counter) {
        if (shorten)
            return shortenedFileName(filename, static_cast<unsigned>(counter),
                                     longestShortenedName);
        return counter == 1 ? filename : suffixedFilename(filename, counter);
    };
    std::string candidate = nameFor(1);
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling link makes a name count as taken.
    // With mic.caf and mic-2.caf present the loop ends at mic-3.caf.
    for (unsigned long long counter = 2;
         std::filesystem::symlink_status(failedDirectory / candidate, ignored).type() !=
         std::filesystem::file_type::not_found;
         ++counter)
        candidate = nameFor(counter);
    return {failedDirectory / candidate,
            failedDirectory / (candidate + std::string(sidecarSuffix))};
}

std::filesystem::path FailedAudioFolder::preserveFailed(const std::filesystem::path& file,
                                                        const std::filesystem::path& base,
                                                        const std::exception& error,
                                                        const std::optional<std::string>& details) {
    const auto failedDirectory = base / "failed";
    // True for all three failure messages below, because the move is the last step that can fail.
    const auto stillAt = ". The audio remains at " + file.string() + ".";
    try {
        std::error_code code;
        std::filesystem::create_directories(failedDirectory, code);
        if (code)
            throw std::system_error(code);
        // A link in failed/'s place would carry the audio to wherever it points.
        const auto type = std::filesystem::symlink_status(failedDirectory, code).type();
        if (type == std::filesystem::file_type::symlink)
            throwSystemError(ELOOP);
        // If the type could not be read it is not "directory" either, so that case ends here as
        // well.
        if (type != std::filesystem::file_type::directory)
            throwSystemError(ENOTDIR);
    } catch (const std::exception& failure) {
        throw SorvelError::captureFailed("Could not create failed/ directory at " +
                                             failedDirectory.string() + ": " +
                                             errorTextForm(failure) + stillAt,
                                         SorvelError::errorNumberOf(failure));
    }

    const auto filename = file.filename().string();
    const auto destination = uniqueFailedDestination(filename, failedDirectory);
    std::string sidecarText = errorTextForm(error);
    if (details)
        sidecarText += "\n\n" + *details;
    if (needsShortening(filename))
        sidecarText += "\n\nOriginal file name: " + filename;
    try {
        // Written before the move, so audio that arrives in failed/ already has its explanation
        // beside it.
        atomicWriteFile(destination.sidecar, sidecarText);
    } catch (const std::exception& failure) {
        throw SorvelError::captureFailed("Could not write the error sidecar at " +
                                             destination.sidecar.string() + ": " +
                                             errorTextForm(failure) + stillAt,
                                         SorvelError::errorNumberOf(failure));
    }
    try {
        // The free name was only probed earlier. Refusing to replace covers a file that has taken
        // the name since.
        moveWithoutReplacing(file, destination.file);
    } catch (const std::exception& failure) {
        throw SorvelError::captureFailed("Could not move " + file.string() + " to " +
                                             destination.file.string() + ": " +
                                             errorTextForm(failure) + stillAt,
                                         SorvelError::errorNumberOf(failure));
    }
    return destination.file;
}

void FailedAudioFolder::moveToTrash(const std::filesystem::path& item) {
    try {
        GioTrash::moveToTrash(item);
    } catch (const std::exception& failure) {
        // Only the text is passed on here; unlike in preserveFailed, no error number goes with it.
        throw SorvelError::captureFailed("Could not move " + item.string() +
                                         " to Trash: " + errorTextForm(failure));
    }
}

} // namespace sorvel
