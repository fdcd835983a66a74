#pragma once

#include "SorvelCore/Dictation/DictationAudioRecorderFactory.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace sorvel {

class PulseAudioMainloop;

// Makes PulseAudioDictationRecorder takes over one sound-server connection, made at the first
// take and made again when the server dropped it, so a take starts in milliseconds. Any thread;
// a lock of its own guards the connection while a take is made.
class PulseAudioDictationRecorderFactory final : public DictationAudioRecorderFactory {
public:
    explicit PulseAudioDictationRecorderFactory(std::string clientName = "Sorvel");
    ~PulseAudioDictationRecorderFactory() override;

    // Throws PulseAudioError (the library's text) when the server cannot be reached, and
    // std::system_error (the platform's text) when the file cannot be created.
    std::unique_ptr<DictationAudioRecorder>
    makeRecorder(const std::filesystem::path& file) override;

private:
    std::string clientName_;
    std::mutex lock_;
    std::shared_ptr<PulseAudioMainloop> connection_;
};

} // namespace sorvel
