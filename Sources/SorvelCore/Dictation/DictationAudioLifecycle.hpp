#pragma once

#include <exception>
#include <filesystem>
#include <optional>

namespace sorvel {

// What becomes of a dictation take once its utterance was handled.
class DictationAudioLifecycle {
public:
    virtual ~DictationAudioLifecycle() = default;

    // The take is no longer needed: it goes to the Trash. Never fails; any thread.
    virtual void discard(const std::filesystem::path& file) const noexcept = 0;

    // The take could not be turned into text: it is kept beside a note naming the error.
    // Gives where it now lies, or none when it could not be kept. Never throws; any thread.
    virtual std::optional<std::filesystem::path> preserve(const std::filesystem::path& file,
                                                          const std::exception& error) const = 0;
};

} // namespace sorvel
