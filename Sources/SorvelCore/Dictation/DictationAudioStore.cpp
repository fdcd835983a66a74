#include "SorvelCore/Dictation/DictationAudioStore.hpp"

#include "SorvelCore/Support/XDGPaths.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"

#include <system_error>

namespace sorvel {

namespace fs = std::filesystem;

DictationAudioStore::DictationAudioStore(fs::path recoveryBaseDirectory)
    : recoveryBaseDirectory(std::move(recoveryBaseDirectory)) {}

void DictationAudioStore::discard(const fs::path& file) const noexcept {
    try {
        FailedAudioFolder::moveToTrash(file);
    } catch (...) {
        // Nothing to tell anyone: the take stays where it was.
    }
}

std::optional<fs::path> DictationAudioStore::preserve(const fs::path& file,
                                                      const std::exception& error) const {
    try {
        return FailedAudioFolder::preserveFailed(file, recoveryBaseDirectory, error);
    } catch (...) {
        return std::nullopt;
    }
}

fs::path DictationAudioStore::defaultRecoveryBaseDirectory() {
    if (const auto data = XDGPaths::dataHome())
        return *data / "Sorvel" / "dictation";
    std::error_code ignored;
    return fs::temp_directory_path(ignored) / "Sorvel" / "dictation";
}

} // namespace sorvel
