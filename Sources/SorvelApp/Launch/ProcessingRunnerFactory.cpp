/*
 * Assembles pipeline runners from the settings and the API key as they are at the moment of the
 * call. Both runner methods start from baseConfiguration, which describes a meeting; watchRunner
 * then overwrites the fields that differ for a watched file. The summary part comes from a static
 * function that takes its sources as arguments, so callers without a factory can build the same
 * configuration.
 */
#include "SorvelApp/Launch/ProcessingRunnerFactory.hpp"

#include "SorvelApp/Support/NotesDestination.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Contracts/SystemIDGenerator.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"

namespace sorvel {

ProcessingRunnerFactory::ProcessingRunnerFactory(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {
    // Filling in the default here lets baseConfiguration call makeTranscriber without a check.
    if (!dependencies_.makeTranscriber)
        dependencies_.makeTranscriber = [](WhisperModel model) -> std::shared_ptr<Transcribing> {
            return std::make_shared<WhisperTranscriber>(model);
        };
}

SummarizationConfig ProcessingRunnerFactory::summarization(SummaryFormat format) const {
    // Settings and keychain are dereferenced unchecked here and in baseConfiguration, so both must
    // be non-null; only the log may be empty.
    return summarization(*dependencies_.settings, *dependencies_.keychain, dependencies_.log,
                         format);
}

SummarizationConfig ProcessingRunnerFactory::summarization(const AppSettingsStore& settings,
                                                           const APIKeyStoring& keychain,
                                                           const LogSink& log,
                                                           SummaryFormat format) {
    SummarizationConfig config;
    try {
        // No stored key becomes an empty string, and a failed read leaves apiKey at its default,
        // so neither case stops the runner from being built.
        config.apiKey = keychain.load(apiKeyAccount).value_or(std::string());
    } catch (const std::exception& error) {
        // An unreadable keyring processes without a summary, as with no key.
        if (log)
            log(std::string("[AppEnvironment] Could not read the API key: ") + error.what());
    }
    config.model = settings.summaryModel();
    config.format = format;
    // Empty instructions are not copied, which leaves the field at the default of
    // SummarizationConfig.
    if (std::string instructions = settings.customInstructions(); !instructions.empty())
        config.customInstructions = std::move(instructions);
    config.includePersonalNotesInSummary = settings.includePersonalNotesInSummary();
    return config;
}

PipelineRunner::Configuration
ProcessingRunnerFactory::baseConfiguration(SummaryFormat format) const {
    const AppSettingsStore& settings = *dependencies_.settings;
    // Read once, so that the transcriber and the model name in the configuration agree even if the
    // setting changes during this call.
    const WhisperModel model = settings.whisperModel();
    return PipelineRunner::Configuration{
        .transcriber = dependencies_.makeTranscriber(model),
        .clock = std::make_shared<SystemClock>(),
        .ids = std::make_shared<SystemIDGenerator>(),
        .labels = settings.speakerLabels(),
        .noteTemplate = settings.noteTemplate(),
        .whisperModel = std::string(model.rawValue()),
        .summarizer = dependencies_.anthropic.makeSummarizer(),
        .summarization = summarization(format),
        .onSummarizing = {},
        .noteKind = NoteKind::meeting,
        .durationSeconds = std::nullopt,
        .sourceFilename = std::nullopt,
        .log = dependencies_.log,
        // A folder standing in for an unmounted vault must not take the note.
        .vaultWriter = NotesDestination::writer(dependencies_.settings),
        .dates = dependencies_.noteDates,
    };
}

PipelineRunner ProcessingRunnerFactory::recoveryRunner() const {
    return PipelineRunner(baseConfiguration(dependencies_.settings->summaryFormat()));
}

PipelineRunner
ProcessingRunnerFactory::watchRunner(NoteKind kind, std::optional<double> durationSeconds,
                                     std::optional<std::string> sourceFilename) const {
    // The format is passed in rather than read from the settings, so the user's summary format has
    // no effect on watched files. The three assignments below replace the meeting kind and the two
    // empty values set by baseConfiguration.
    PipelineRunner::Configuration configuration = baseConfiguration(SummaryFormat::voiceNote);
    configuration.noteKind = kind;
    configuration.durationSeconds = durationSeconds;
    configuration.sourceFilename = std::move(sourceFilename);
    return PipelineRunner(std::move(configuration));
}

} // namespace sorvel
