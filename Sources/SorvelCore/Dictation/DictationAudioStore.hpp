#pragma once

#include "SorvelCore/Dictation/DictationAudioLifecycle.hpp"

#include <filesystem>
#include <optional>

namespace sorvel {

// Decides where a handled dictation take goes: the Trash, or the folder "failed" under the
// recovery base folder beside a "<name>.error.txt" note (without a base folder nothing is kept). A
// plain value; any thread. Nothing is logged and no failure reaches the caller.
class DictationAudioStore final : public DictationAudioLifecycle {
public:
    explicit DictationAudioStore(std::optional<std::filesystem::path> recoveryBaseDirectory);

    // Moves the file to the Trash; a failure leaves it where it is.
    void discard(const std::filesystem::path& file) const noexcept override;

    // Moves the file to the first free name in <recoveryBaseDirectory>/failed ("<stem>-2.wav"
    // and so on) beside a note holding the error's text form. None when the folder, the note
    // or the move fails, or there is no base folder; the file then stays where the attempt left
    // it.
    std::optional<std::filesystem::path> preserve(const std::filesystem::path& file,
                                                  const std::exception& error) const override;

    // $XDG_DATA_HOME/Sorvel/dictation, not created here. When the user has no data folder, the
    // private fallback folder "Sorvel-dictation" (created here, never in the shared /tmp); none
    // without a cache folder either.
    static std::optional<std::filesystem::path> defaultRecoveryBaseDirectory();

    std::optional<std::filesystem::path> recoveryBaseDirectory;
};

} // namespace sorvel
