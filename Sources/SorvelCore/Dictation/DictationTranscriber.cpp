/*
 * Decodes a recorded take into one line of text through a speech model held by modelSession_. A
 * take passes a whole-file silence check, is transcribed inside the session, has its segments
 * filtered, and is joined with single spaces. desiredWarm_ then decides whether the session
 * unloads the model. prewarm() enters the session the same way but with an empty use, so loading
 * and transcribing share one path.
 */
#include "SorvelCore/Dictation/DictationTranscriber.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/Transcriber/AudioEnergyGate.hpp"
#include "SorvelCore/Transcriber/WhisperTranscriber.hpp"

namespace sorvel {

namespace fs = std::filesystem;

DictationTranscriber::DictationTranscriber(ModelProvider modelProvider, WarmPreference desiredWarm)
    : DictationTranscriber(std::move(modelProvider), std::move(desiredWarm),
                           std::make_shared<SpeechModelSession>()) {}

DictationTranscriber::DictationTranscriber(WhisperModel model, WarmPreference desiredWarm)
    : DictationTranscriber([model] { return model; }, std::move(desiredWarm)) {}

DictationTranscriber::DictationTranscriber(ModelProvider modelProvider, WarmPreference desiredWarm,
                                           std::shared_ptr<SpeechModelSession> modelSession)
    : modelProvider_(std::move(modelProvider)), desiredWarm_(std::move(desiredWarm)),
      modelSession_(std::move(modelSession)) {}

std::string DictationTranscriber::transcribeToText(const fs::path& file, std::stop_token stop) {
    if (AudioEnergyGate::isEssentiallySilent(file, silentFilePeak))
        return {};
    const auto options = decodingOptions();
    const auto model = modelProvider_();
    std::vector<TranscriptionResult> results;
    try {
        // No state callback is passed, so a load triggered here reports no progress; stop goes
        // both to the session and to the decode.
        results = modelSession_->withEngine(
            model, nullptr,
            [&](SpeechModelEngine& engine) {
                return engine.transcribe(file.string(), options, stop);
            },
            stop);
    } catch (...) {
        // Runs before the rethrow, so a failed or cancelled decode does not leave an unwanted
        // model loaded.
        releaseUnlessWarmWanted();
        throw;
    }
    // Filtering happens after the session call has returned, so measuring the file's energy does
    // not hold the engine.
    std::vector<std::string> kept;
    for (const auto& result : results)
        for (const auto& segment : result.segments)
            if (keepsSegment(file, segment))
                kept.push_back(UnicodeText::trimmedWhitespaceAndNewlines(segment.text));
    const auto text = joinPlainText(kept);
    if (!shouldRetainAfterTranscribe(desiredWarm_()))
        modelSession_->release();
    return text;
}

void DictationTranscriber::prewarm(std::stop_token stop) {
    prewarm(nullptr, nullptr, std::move(stop));
}

void DictationTranscriber::prewarm(const ProgressCallback& onProgress,
                                   const ModelStateCallback& onState, std::stop_token stop) {
    const auto model = modelProvider_();
    // Passed even when both arguments are null, since each is tested before use. It captures by
    // reference, so it must not be called after this function returns.
    const ModelStateCallback forward = [&](const ModelPreparationState& state) {
        if (state.kind == ModelPreparationState::Kind::downloading && onProgress)
            onProgress(state.fraction);
        if (onState)
            onState(state);
    };
    try {
        // The empty use makes the session load the model and do nothing with it; only a failure
        // consults desiredWarm_.
        modelSession_->withEngine(
            model, forward, [](SpeechModelEngine&) {}, stop);
    } catch (...) {
        releaseUnlessWarmWanted();
        throw;
    }
}

void DictationTranscriber::release() {
    modelSession_->release();
}

bool DictationTranscriber::isModelResident() const {
    // The provider runs before the session's lock is taken: it may be slow or re-entrant.
    const auto model = modelProvider_();
    return modelSession_->isResident(model);
}

DecodingOptions DictationTranscriber::decodingOptions() {
    DecodingOptions options;
    options.task = DecodingTask::transcribe;
    // No language is fixed, which leaves the choice to detection; fields not set here keep their
    // defaults.
    options.language.reset();
    options.detectLanguage = true;
    options.skipSpecialTokens = true;
    return options;
}

bool DictationTranscriber::keepsSegment(const fs::path& file, const TranscriptionSegment& segment) {
    const auto text = UnicodeText::trimmedWhitespaceAndNewlines(segment.text);
    if (text.empty())
        return false;
    const auto window = WhisperTranscriber::measurementWindow(
        static_cast<double>(segment.startSeconds), static_cast<double>(segment.endSeconds));
    const auto energy = AudioEnergyGate::windowEnergy(file, window.start, window.end);
    if (!energy)
        return true;
    // Any reason found drops the segment; it is sought from the text, the energy and the average
    // log probability together.
    return !WhisperTranscriber::silenceHallucinationReason(text, *energy,
                                                           segment.averageLogProbability);
}

// A space is only noted when met and written just before the next visible character, so leading
// and trailing white space vanish and runs shrink to one. For the texts "one", an empty string and
// " two", the empty text adds nothing, the leading space merges with the separator, and the result
// is "one two".
std::string DictationTranscriber::joinPlainText(const std::vector<std::string>& texts) {
    std::string joined;
    bool pendingSpace = false;
    for (const auto& text : texts) {
        pendingSpace = true; // the texts themselves are separated by a space
        for (const char32_t scalar : UnicodeText::scalars(text)) {
            if (UnicodeText::isWhitespaceOrNewline(scalar)) {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace && !joined.empty())
                joined += ' ';
            pendingSpace = false;
            UnicodeText::appendScalar(joined, scalar);
        }
    }
    return joined;
}

void DictationTranscriber::releaseUnlessWarmWanted() {
    if (!desiredWarm_())
        modelSession_->release();
}

} // namespace sorvel
