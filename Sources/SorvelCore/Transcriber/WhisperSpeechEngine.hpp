#pragma once

#include "SorvelCore/Transcriber/SpeechModelEngine.hpp"
#include "WhisperEngine/DecodingOptions.hpp"
#include "WhisperEngine/LongFormResult.hpp"
#include "WhisperEngine/WhisperEngine.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace sorvel {

// The system's speech engine: our Whisper engine loaded from a model folder, transcribing audio
// files of any format. Built by the model manager's load through the default engine factory.
//
// transcribe() reads the file through AudioFileReader (mixed to mono, resampled to 16 kHz) into
// a scratch file (SpooledSamples, under scratchFolder()) and decodes it window by window, giving
// back each window's pages once the loop has passed them, so memory does not grow with the
// length of the audio. Failures: AudioFileReaderError for a file that is not readable
// audio, SorvelError::modelUnavailable when the model cannot run (e.g. after unload()),
// CancellationError for a stop request (checked while reading and between windows). Calls are
// serialized by the owner's model session; a lock keeps a stray concurrent call safe. A language
// hint that the model has no token for (empty or unknown) is replaced by detection.
class WhisperSpeechEngine final : public SpeechModelEngine {
public:
    // Loads the model folder (tokenizer files from the folder itself, else from the first
    // models/<owner>/<name> below it that has them) and prewarms it with one tiny decoder pass.
    // Throws CancellationError when stopped, whisper::WhisperError for files it cannot load.
    static std::shared_ptr<WhisperSpeechEngine> create(const std::filesystem::path& modelFolder,
                                                       std::stop_token stop, int threadCount = 0);

    WhisperSpeechEngine(std::filesystem::path modelFolder,
                        std::unique_ptr<whisper::WhisperEngine> engine);

    std::filesystem::path modelFolder() const override { return modelFolder_; }
    std::vector<TranscriptionResult> transcribe(const std::string& audioPath,
                                                const DecodingOptions& options,
                                                std::stop_token stop) override;
    void unload() noexcept override;

    // The core's options in the engine's terms.
    static whisper::DecodingOptions engineOptions(const DecodingOptions& options);
    // One result holding every segment and the language.
    static std::vector<TranscriptionResult> results(const whisper::LongFormResult& result);
    // $XDG_CACHE_HOME/Sorvel/scratch (or ~/.cache/…); none without a cache folder, and the
    // samples are then spooled to memory rather than to the shared /tmp.
    static std::optional<std::filesystem::path> scratchFolder();

private:
    static void prewarm(whisper::WhisperEngine& engine);

    std::filesystem::path modelFolder_;
    std::mutex lock_;
    std::unique_ptr<whisper::WhisperEngine> engine_;
};

} // namespace sorvel
