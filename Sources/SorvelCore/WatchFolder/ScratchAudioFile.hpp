#pragma once

#include <filesystem>
#include <string>

namespace sorvel {

// A conversion's output in the scratch folder, held by this process for as long as it exists:
// an advisory lock (flock) on it, taken before the file appears under its name, tells the launch
// sweep of every copy sharing the folder that a living process owns it. The lock goes with the
// process, so what a crash leaves behind is free to sweep. This program's own file: it is
// deleted, never trashed, when discarded or destroyed. Move-only; any thread, one at a time.
class ScratchAudioFile {
public:
    // A new empty "<UUID><extension>" in the folder, already locked. Throws std::system_error.
    static ScratchAudioFile create(const std::filesystem::path& folder,
                                   const std::string& extension);

    // Deletes the entry when no living process holds it (nor anything below it, for a folder)
    // and says whether it went. Never throws.
    static bool removeUnlessHeld(const std::filesystem::path& entry);

    ScratchAudioFile(ScratchAudioFile&& other) noexcept;
    ScratchAudioFile& operator=(ScratchAudioFile&& other) noexcept;
    ScratchAudioFile(const ScratchAudioFile&) = delete;
    ScratchAudioFile& operator=(const ScratchAudioFile&) = delete;
    ~ScratchAudioFile();

    // Empty once discarded or moved from.
    const std::filesystem::path& path() const { return path_; }

    // Deletes the file, then lets go of it; one that cannot be deleted is left to a later sweep.
    void discard() noexcept;

private:
    ScratchAudioFile(std::filesystem::path path, int descriptor);

    std::filesystem::path path_;
    int descriptor_ = -1;
};

} // namespace sorvel
