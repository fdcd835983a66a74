#pragma once

#include "SorvelCore/Dictation/DictationTranscribing.hpp"
#include "SorvelCore/Transcriber/DecodingOptions.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/SpeechModelSession.hpp"
#include "SorvelCore/Transcriber/TranscriptionSegment.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sorvel {

// Turns one dictation take into one line of plain text with the dictation model, kept in a
// model session of its own (only the process-wide loading gate is shared with meetings).
//
// The provider is asked for the model at every operation, so a changed setting applies at the
// next one. After a transcription, and before any failure is passed on, the model is released
// unless desiredWarm() says to keep it; prewarm() leaves it loaded either way.
//
// Every call blocks and may be made from any thread; the closures run on the calling thread.
// The session's gate serializes uses, loads and unloads; this class adds no lock. Failures
// (the session's modelUnavailable, the engine's own errors, CancellationError) pass unchanged.
// Nothing is logged.
class DictationTranscriber final : public DictationTranscribing {
public:
    using ModelProvider = std::function<WhisperModel()>;
    using WarmPreference = std::function<bool()>;

    // A whole-file peak below this is digital silence: no model is needed to hear nothing.
    static constexpr float silentFilePeak = 0.0001f;

    DictationTranscriber(ModelProvider modelProvider, WarmPreference desiredWarm);
    DictationTranscriber(WhisperModel model, WarmPreference desiredWarm);
    DictationTranscriber(ModelProvider modelProvider, WarmPreference desiredWarm,
                         std::shared_ptr<SpeechModelSession> modelSession);

    // "" for a silent file (without touching the model session) and when no segment stays.
    std::string transcribeToText(const std::filesystem::path& file,
                                 std::stop_token stop = {}) override;

    void prewarm(std::stop_token stop = {}) override;
    // onProgress gets the fraction of every downloading state, before onState gets the state;
    // onState gets every state. Both optional, called on any thread.
    void prewarm(const ProgressCallback& onProgress, const ModelStateCallback& onState,
                 std::stop_token stop = {});

    void release() override;

    // Whether the model the provider names now is the resident one; never waits for a use.
    bool isModelResident() const;

    const std::shared_ptr<SpeechModelSession>& modelSession() const { return modelSession_; }

    // The options of every dictation decode: detect the language, transcribe, the engine's
    // standard fallback schedule and thresholds.
    static DecodingOptions decodingOptions();

    // Whether a recognised segment stays: its trimmed text is not empty and the energy of its
    // measurement window (unmeasurable counts as speech) gives no silence-hallucination reason.
    static bool keepsSegment(const std::filesystem::path& file,
                             const TranscriptionSegment& segment);

    // The texts joined by single spaces, every run of white space or line breaks made one
    // space, nothing at either end.
    static std::string joinPlainText(const std::vector<std::string>& texts);

    static bool shouldRetainAfterTranscribe(bool desiredWarm) { return desiredWarm; }

private:
    void releaseUnlessWarmWanted();

    ModelProvider modelProvider_;
    WarmPreference desiredWarm_;
    std::shared_ptr<SpeechModelSession> modelSession_;
};

} // namespace sorvel
