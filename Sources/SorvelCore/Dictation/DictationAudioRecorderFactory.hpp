#pragma once

#include "SorvelCore/Dictation/DictationAudioRecorder.hpp"

#include <filesystem>
#include <memory>

namespace sorvel {

// Makes the platform recorder of one dictation take.
class DictationAudioRecorderFactory {
public:
    virtual ~DictationAudioRecorderFactory() = default;

    // Blocking, for milliseconds on a working system; any thread. Creates the file (which must
    // not exist yet) and a recorder for it that does not record yet. Throws an exception whose
    // what() is the library's or the platform's own text (no prefix) when the recording
    // service cannot be reached or the file cannot be created; no file is left behind then.
    virtual std::unique_ptr<DictationAudioRecorder>
    makeRecorder(const std::filesystem::path& file) = 0;
};

} // namespace sorvel
