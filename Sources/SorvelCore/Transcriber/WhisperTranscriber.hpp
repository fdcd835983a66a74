#pragma once

#include "SorvelCore/Contracts/FilterReason.hpp"
#include "SorvelCore/Support/Logger.hpp"
#include "SorvelCore/Transcriber/AudioEnergyGate.hpp"
#include "SorvelCore/Transcriber/DecodingOptions.hpp"
#include "SorvelCore/Transcriber/SpeechModelSession.hpp"
#include "SorvelCore/Transcriber/Transcribing.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// Transcribes one track with a Whisper model through its own model session, then moves
// segments whose audio is too quiet to hold speech (silence hallucinations) into the
// transcript's filtered list with their levels and a reason. Nothing with text is dropped.
//
// Copies share one model session; separately created transcribers never do. The model stays
// resident after a transcription until release(). A file that is essentially silent never
// loads the model. Model and recognition failures (and cancellation) pass through unchanged.
class WhisperTranscriber final : public Transcribing {
public:
    static constexpr const char* debugLogFilteredTextKey = "SORVEL_DEBUG_LOG_FILTERED_TEXT";

    // includeFilteredTextInLogs defaults to the environment variable being exactly "1", read
    // now; the session defaults to one with the production loader.
    explicit WhisperTranscriber(WhisperModel model, LogSink log = standardErrorLogSink(),
                                std::optional<bool> includeFilteredTextInLogs = std::nullopt,
                                std::shared_ptr<SpeechModelSession> session = nullptr);

    TrackTranscript transcribe(const std::filesystem::path& audio,
                               const std::optional<std::string>& languageHint,
                               std::stop_token stop = {}) override;

    // Unloads the resident engine (no invalidation callback).
    void release();

    WhisperModel model() const { return model_; }
    bool includeFilteredTextInLogs() const { return includeFilteredTextInLogs_; }
    const std::shared_ptr<SpeechModelSession>& modelSession() const { return session_; }

    static DecodingOptions decodingOptions(const std::optional<std::string>& languageHint);

    // Empty, no letter or number, or wholly in [brackets] / (parentheses).
    static bool isNonSpeechText(const std::string& text);

    struct Window {
        double start;
        double end;
    };
    // Short segments widen to 1 s around their middle, long ones narrow to 5 s around it.
    static Window measurementWindow(double start, double end);

    struct ClassifiedLevel {
        float level;        // rms when transient-only, else peak
        bool transientOnly; // a crest factor above 20 dB with almost no loud samples
    };
    static ClassifiedLevel classifiedLevel(const AudioEnergyGate::WindowEnergy& energy);

    static std::optional<FilterReason>
    silenceHallucinationReason(const std::string& text, const AudioEnergyGate::WindowEnergy& energy,
                               float averageLogProbability);

    // A long segment that its 5 s window would filter stays when its whole span is loud enough
    // (or cannot be measured).
    static bool cappedSegmentKeptByFullSpanEvidence(const std::filesystem::path& audio,
                                                    double start, double end);
    static bool fullSpanCarriesStrongSpeechEvidence(const AudioEnergyGate::WindowEnergy& energy);

    // 20 log10(level) in double; minus infinity at 0.
    static double decibelValue(float level);
    // The same in float, "%.1f", or "-inf" at 0 and below.
    static std::string decibelsFullScale(float level);

private:
    WhisperModel model_;
    Logger log_;
    bool includeFilteredTextInLogs_;
    std::shared_ptr<SpeechModelSession> session_;
};

} // namespace sorvel
