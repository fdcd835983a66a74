#pragma once

#include "SorvelApp/Platform/APIKeyStoring.hpp"
#include "SorvelApp/Support/AnthropicEndpoint.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/Contracts/NoteKind.hpp"
#include "SorvelCore/Pipeline/PipelineRunner.hpp"
#include "SorvelCore/Support/Log.hpp"
#include "SorvelCore/Transcriber/Transcribing.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// Pipeline runners for sessions offered at launch and for watch-folder files, each built from
// the settings and the API key of the moment it is asked for, so a settings change applies to
// the next run. Every runner gets its own summarizer (the endpoint's retries and deadline).
//
// A plain value; its calls read the settings store and the keyring only, so they may run on
// any thread (the recovery and watch-folder workers call them). An unreadable keyring is
// logged and counts as no key: the note is written without a summary.
class ProcessingRunnerFactory {
public:
    using TranscriberFactory = std::function<std::shared_ptr<Transcribing>(WhisperModel)>;
    static constexpr const char* apiKeyAccount = "default";

    struct Dependencies {
        std::shared_ptr<AppSettingsStore> settings;
        std::shared_ptr<APIKeyStoring> keychain;
        AnthropicEndpoint anthropic = AnthropicEndpoint::official();
        // Null: a WhisperTranscriber for the model with the default log.
        TranscriberFactory makeTranscriber = {};
        LogSink log = standardErrorLogSink();
        // The program's dating of fresh notes; none: each runner's own.
        std::shared_ptr<NoteDating> noteDates = nullptr;
    };

    explicit ProcessingRunnerFactory(Dependencies dependencies);

    // A meeting runner with the summary format of the settings.
    PipelineRunner recoveryRunner() const;
    // A voice-note runner: the summary format is always voiceNote.
    PipelineRunner watchRunner(NoteKind kind, std::optional<double> durationSeconds,
                               std::optional<std::string> sourceFilename) const;

    // The summary configuration of this moment for the format.
    SummarizationConfig summarization(SummaryFormat format) const;
    // The same from any settings and keyring: what the meeting path sends as well.
    static SummarizationConfig summarization(const AppSettingsStore& settings,
                                             const APIKeyStoring& keychain, const LogSink& log,
                                             SummaryFormat format);

private:
    PipelineRunner::Configuration baseConfiguration(SummaryFormat format) const;

    Dependencies dependencies_;
};

} // namespace sorvel
