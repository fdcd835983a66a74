/*
 * Sends a handled take to the Trash or to the folder for failed audio and swallows exceptions on
 * the way: discard() just returns, and preserve() gives none.
 */
#include "SorvelCore/Dictation/DictationAudioStore.hpp"

#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/PrivateFallbackFolder.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"

namespace sorvel {

namespace fs = std::filesystem;

DictationAudioStore::DictationAudioStore(std::optional<fs::path> recoveryBaseDirectory)
    : recoveryBaseDirectory(std::move(recoveryBaseDirectory)) {}

void DictationAudioStore::discard(const fs::path& file) const noexcept {
    // An exception leaving a noexcept function would end the program, so the catch takes every
    // type.
    try {
        FailedAudioFolder::moveToTrash(file);
    } catch (...) {
        // Nothing to tell anyone: the take stays where it was.
    }
}

std::optional<fs::path> DictationAudioStore::preserve(const fs::path& file,
                                                      const std::exception& error) const {
    if (!recoveryBaseDirectory)
        return std::nullopt;
    try {
        return FailedAudioFolder::preserveFailed(file, *recoveryBaseDirectory, error);
    } catch (...) {
        return std::nullopt;
    }
}

// The private folder is asked for only when there is no data folder, because asking creates it.
std::optional<fs::path> DictationAudioStore::defaultRecoveryBaseDirectory() {
    if (const auto data = XDGPaths::dataHome())
        return *data / "Sorvel" / "dictation";
    return privateFallbackFolder("Sorvel-dictation");
}

} // namespace sorvel
