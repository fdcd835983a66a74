/*
 * Loads a Whisper model folder and transcribes audio files with it. create() finds the tokenizer,
 * loads the engine and warms it up before anyone gets it. transcribe() spools the samples,
 * converts the options, runs the window loop and turns its result and its exceptions into the
 * core's own types. One lock covers both transcribe() and unload(), so the engine is not unloaded
 * in the middle of a transcription.
 */
#include "SorvelCore/Transcriber/WhisperSpeechEngine.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/SpooledSamples.hpp"
#include "SorvelCore/Support/CancellationError.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"
#include "WhisperEngine/LongFormTranscriber.hpp"
#include "WhisperEngine/TranscriptionCancelled.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

namespace sorvel {

namespace fs = std::filesystem;

namespace {

// Both files must be there; a folder with just one of them does not count. The error_code
// overloads keep a failed lookup from throwing.
bool hasTokenizer(const fs::path& folder) {
    std::error_code ignored;
    return fs::exists(folder / "tokenizer.json", ignored) &&
           fs::exists(folder / "tokenizer_config.json", ignored);
}

// Nothing is returned in two cases, when the model folder has the files itself and when no folder
// has them; either way the engine falls back to its default place.
std::optional<fs::path> tokenizerFolder(const fs::path& modelFolder) {
    if (hasTokenizer(modelFolder))
        return std::nullopt; // the engine's default
    std::error_code error;
    // A missing "models" folder sets error and skips the loop. Directory order is unspecified, so
    // with several matching folders any of them may be the one found.
    for (fs::directory_iterator owners(modelFolder / "models", error), end; !error && owners != end;
         owners.increment(error)) {
        // Separate from the outer error, so that an entry that is a plain file or cannot be listed
        // is passed over without ending the search.
        std::error_code inner;
        for (fs::directory_iterator names(owners->path(), inner), last; !inner && names != last;
             names.increment(inner))
            if (hasTokenizer(names->path()))
                return names->path();
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<WhisperSpeechEngine>
WhisperSpeechEngine::create(const fs::path& modelFolder, std::stop_token stop, int threadCount) {
    throwIfCancelled(stop);
    auto engine = std::make_unique<whisper::WhisperEngine>(whisper::EngineOptions{threadCount});
    engine->load({modelFolder, tokenizerFolder(modelFolder)});
    // Tested again because load() is not given the stop token; a stop made during the load takes
    // effect here, before the prewarm.
    throwIfCancelled(stop);
    prewarm(*engine);
    return std::make_shared<WhisperSpeechEngine>(modelFolder, std::move(engine));
}

WhisperSpeechEngine::WhisperSpeechEngine(fs::path modelFolder,
                                         std::unique_ptr<whisper::WhisperEngine> engine)
    : modelFolder_(std::move(modelFolder)), engine_(std::move(engine)) {}

void WhisperSpeechEngine::prewarm(whisper::WhisperEngine& engine) {
    // One decoder step over a single silent audio frame: pages in the decoder's weights and
    // starts the compute threads without the cost of a whole encoder window.
    whisper::EncoderOutput silence;
    silence.frameCount = 1;
    silence.width = engine.model()->config().modelWidth;
    // One frame times the model's width gives the number of values, all zero for silence.
    silence.values.assign(static_cast<std::size_t>(silence.width), 0.0f);
    auto state = engine.startDecoding(silence);
    const whisper::TokenID start[] = {engine.specialTokens().startOfTranscript};
    // The output is dropped; only the side effects of the step are wanted.
    engine.decode(state, start);
}

// Copies field by field, so an option added to the core has no effect on decoding until it is also
// copied here.
whisper::DecodingOptions WhisperSpeechEngine::engineOptions(const DecodingOptions& options) {
    whisper::DecodingOptions engine;
    engine.task = options.task == DecodingTask::translate ? whisper::DecodingTask::translate
                                                          : whisper::DecodingTask::transcribe;
    engine.language = options.language;
    engine.detectLanguage = options.detectLanguage;
    engine.noSpeechThreshold = options.noSpeechThreshold;
    engine.temperature = options.temperature;
    engine.temperatureIncrement = options.temperatureIncrementOnFallback;
    engine.fallbackCount = options.temperatureFallbackCount;
    engine.compressionRatioThreshold = options.compressionRatioThreshold;
    engine.logProbabilityThreshold = options.logProbabilityThreshold;
    engine.firstTokenLogProbabilityThreshold = options.firstTokenLogProbabilityThreshold;
    engine.sampleLengthTokens = options.sampleLengthTokens;
    engine.topK = options.topK;
    engine.timestamps = options.timestamps;
    engine.maxInitialTimestampSeconds = options.maxInitialTimestampSeconds;
    engine.windowClipTimeSeconds = options.windowClipTimeSeconds;
    engine.suppressTokens.assign(options.suppressTokens.begin(), options.suppressTokens.end());
    engine.suppressBlank = options.suppressBlank;
    return engine;
}

// The times are narrowed to float, which is still fine enough for long recordings: ten hours in,
// at 36000 s, neighbouring values lie about 0.004 s apart.
std::vector<TranscriptionResult>
WhisperSpeechEngine::results(const whisper::LongFormResult& result) {
    TranscriptionResult converted;
    converted.language = result.language;
    for (const auto& segment : result.segments)
        converted.segments.push_back({static_cast<float>(segment.startSeconds),
                                      static_cast<float>(segment.endSeconds), segment.text,
                                      static_cast<float>(segment.averageLogProbability)});
    // Holds one element even when no segment was recognised, so the caller can still read the
    // language from the first result.
    return {converted};
}

std::optional<std::filesystem::path> WhisperSpeechEngine::scratchFolder() {
    if (const auto cache = XDGPaths::cacheHome())
        return *cache / "Sorvel" / "scratch";
    return std::nullopt;
}

std::vector<TranscriptionResult> WhisperSpeechEngine::transcribe(const std::string& audioPath,
                                                                 const DecodingOptions& options,
                                                                 std::stop_token stop) {
    // Held while reading as well as decoding, so a concurrent unload() waits for the whole call.
    const std::lock_guard guard(lock_);
    // Spooled rather than held: a meeting of many hours must not need its samples in memory.
    SpooledSamples spooled(audioPath, scratchFolder(), stop);
    throwIfCancelled(stop);
    // Spooling stands before this block, so a failure to read the audio reaches the caller as it
    // was thrown. Only what the engine throws is translated below.
    try {
        auto decoding = engineOptions(options);
        // A hint the model has no token for (empty, or a code it does not know) must not fail
        // the transcription: the language is detected instead.
        if (decoding.language && !engine_->specialTokens().languageToken(*decoding.language)) {
            decoding.language.reset();
            decoding.detectLanguage = true;
        }
        whisper::LongFormTranscriber transcriber(*engine_);
        // The window loop never seeks backwards: what lies behind the next window can go.
        const auto releasePassedWindows = [&](const whisper::WindowSummary& window) {
            // At 16 kHz a window starting at 30 s lets go of the samples before index 480000. The
            // cast rounds down, so no sample of the next window is lost, and max() keeps a
            // negative position from being cast to an unsigned type.
            spooled.releaseBefore(static_cast<std::size_t>(std::max(0.0, window.seekSeconds) *
                                                           AudioFileReader::speechSampleRateHz));
        };
        return results(
            transcriber.transcribe(spooled.samples(), decoding, stop, releasePassedWindows));
    } catch (const whisper::TranscriptionCancelled&) {
        // The session's callers know only the core's CancellationError, so the engine's own type
        // must not get past this point.
        throw CancellationError();
    } catch (const whisper::WhisperError& error) {
        throw SorvelError::modelUnavailable(std::string("The speech model could not transcribe: ") +
                                            error.what());
    }
}

// Frees the model but keeps the engine_ pointer, so a later transcribe() still has an object to
// call and fails with an exception, not on a null pointer.
void WhisperSpeechEngine::unload() noexcept {
    const std::lock_guard guard(lock_);
    engine_->unload();
}

} // namespace sorvel
