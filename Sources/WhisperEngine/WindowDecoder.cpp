/*
 * Decodes one encoded audio window into tokens and the measures that tell whether to keep them. A
 * call to decode builds the prompt, runs it through the engine once, then hands a copy of that
 * state and of the last logits row to decodeAt for each attempt. An attempt filters the logits,
 * picks a token and feeds it back until end of text or the length limit. needsFallback then judges
 * the result, and another attempt follows at a different temperature while it asks for one.
 */
#include "WhisperEngine/WindowDecoder.hpp"

#include "WhisperEngine/CompressionRatio.hpp"
#include "WhisperEngine/TimestampRules.hpp"
#include "WhisperEngine/TokenSampler.hpp"
#include "WhisperEngine/TokenSuppression.hpp"
#include "WhisperEngine/TranscriptionCancelled.hpp"
#include "WhisperEngine/WhisperError.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvel::whisper {

namespace {

// The logits hold one row of vocabulary values per token, back to back. With 4 rows of 10 values
// the view covers elements 30 to 39. It points into the vector, which must hold at least one row
// and must outlive it.
std::span<float> lastRow(std::vector<float>& logits, int vocabulary) {
    const auto width = static_cast<std::size_t>(vocabulary);
    return std::span(logits).subspan(logits.size() - width, width);
}

} // namespace

// The engine is held by reference and must outlive the decoder; the options are copied.
WindowDecoder::WindowDecoder(WhisperEngine& engine, const DecodingOptions& options)
    : engine_(engine), options_(options) {}

std::string WindowDecoder::detectLanguage(const EncoderOutput& encoded) {
    const SpecialTokens& special = engine_.specialTokens();
    // Returning here for an empty language list also keeps front() below valid.
    if (!special.isMultilingual || special.languages.empty())
        return "en";
    // Reference detect_language: the language token with the largest logit after SOT.
    auto state = engine_.startDecoding(encoded);
    const TokenID start[] = {special.startOfTranscript};
    // Only one token is fed, so the result can be indexed directly by token id.
    const auto logits = engine_.decode(state, start);
    auto best = special.languages.front();
    // The comparison is strict, so on equal logits the language listed first wins.
    float bestLogit = -std::numeric_limits<float>::infinity();
    for (const auto& [code, token] : special.languages) {
        const float value = logits[static_cast<std::size_t>(token)];
        if (value > bestLogit) {
            bestLogit = value;
            best = {code, token};
        }
    }
    return best.first;
}

// A multilingual model without timestamps gets four tokens: start, language, task, no-timestamps.
// An English-only model ignores the language, even an unknown one.
std::vector<TokenID> WindowDecoder::prompt(const std::string& language) const {
    const SpecialTokens& special = engine_.specialTokens();
    std::vector<TokenID> tokens = {special.startOfTranscript};
    if (special.isMultilingual) {
        const auto languageToken = special.languageToken(language);
        if (!languageToken)
            throw WhisperError(WhisperError::Kind::invalidInput,
                               "The speech model knows no language \"" + language + "\"");
        tokens.push_back(*languageToken);
        tokens.push_back(options_.task == DecodingTask::translate ? special.translate
                                                                  : special.transcribe);
    }
    if (!options_.timestamps)
        tokens.push_back(special.noTimestamps);
    return tokens;
}

// Prompt and sampled tokens share the model's text positions. With 448 positions and a prompt of
// 4, a requested 224 stays 224, while a requested 500 becomes 444. A prompt that fills every
// position gives 0, so nothing is sampled.
int WindowDecoder::sampleLimit(int promptLength) const {
    const int positions = engine_.model()->config().textPositionCount;
    return std::max(0, std::min(options_.sampleLengthTokens, positions - promptLength));
}

bool WindowDecoder::needsFallback(const WindowDecoding& decoding, const DecodingOptions& options) {
    // Reference decode_with_fallback, plus the first-token confidence trigger.
    bool fallback = false;
    if (options.compressionRatioThreshold &&
        decoding.compressionRatio > *options.compressionRatioThreshold)
        fallback = true;
    if (options.logProbabilityThreshold &&
        decoding.averageLogProbability < *options.logProbabilityThreshold)
        fallback = true;
    if (options.firstTokenLogProbabilityThreshold &&
        decoding.firstTokenLogProbability < *options.firstTokenLogProbabilityThreshold)
        fallback = true;
    // A window that is probably silence is not retried: the no-speech test decides it.
    if (options.noSpeechThreshold && decoding.noSpeechProbability > *options.noSpeechThreshold)
        fallback = false;
    return fallback;
}

WindowDecoding WindowDecoder::decode(const EncoderOutput& encoded, const std::string& language,
                                     double windowDurationSeconds, std::uint32_t seed,
                                     std::stop_token stop, int& attemptCount) {
    const SpecialTokens& special = engine_.specialTokens();
    const int vocabulary = engine_.model()->config().vocabularySize;
    const auto tokens = prompt(language);
    // One prefill of the prompt serves every temperature: each attempt forks the state.
    auto prefilled = engine_.startDecoding(encoded);
    // Every row is requested because the first gives the no-speech probability and the last gives
    // the first sampled token.
    auto rows = engine_.decode(prefilled, tokens, LogitRows::everyToken);
    // Reference: the no-speech probability is read at the start-of-transcript position.
    const auto sotRow = std::span(rows).first(static_cast<std::size_t>(vocabulary));
    // This is a softmax for one token, computed in log space so large logits cannot overflow. For
    // two equal logits of 0 the log-sum is 0.693, and exp(-0.693) gives 0.5.
    const double noSpeech =
        std::exp(static_cast<double>(sotRow[special.noSpeech]) - TokenSampler::logSumExp(sotRow));
    const auto last = lastRow(rows, vocabulary);
    // This copy stays unfiltered; each attempt receives its own copy, which the filters overwrite.
    const std::vector<float> lastLogits(last.begin(), last.end());

    WindowDecoding kept;
    attemptCount = 0;
    // A fallbackCount of 5 allows six attempts; zero or a negative count still makes one.
    for (int attempt = 0; attempt <= std::max(0, options_.fallbackCount); ++attempt) {
        if (stop.stop_requested())
            throw TranscriptionCancelled();
        const double temperature = options_.temperature + attempt * options_.temperatureIncrement;
        // Each attempt draws from its own seed: attempt 2 adds 15838. The unsigned sum may wrap
        // harmlessly.
        kept = decodeAt(prefilled, lastLogits, temperature, windowDurationSeconds,
                        seed + static_cast<std::uint32_t>(attempt) * 7919u);
        // decodeAt leaves this at 0, so it must be set before needsFallback reads it.
        kept.noSpeechProbability = noSpeech;
        ++attemptCount;
        if (!needsFallback(kept, options_))
            break;
    }
    return kept;
}

WindowDecoding WindowDecoder::decodeAt(DecoderState state, std::vector<float> logits,
                                       double temperature, double windowDurationSeconds,
                                       std::uint32_t seed) {
    const Tokenizer& tokenizer = engine_.tokenizer();
    const SpecialTokens& special = tokenizer.specialTokens();
    const TokenSuppression suppression(tokenizer, options_.suppressTokens, options_.suppressBlank);
    const TimestampRules rules(special, options_.maxInitialTimestampSeconds, windowDurationSeconds);
    TokenSampler sampler(temperature, options_.topK, seed, special.endOfText);
    WindowDecoding result;
    result.temperature = temperature;
    // Read before the loop, while the state holds just the prompt.
    const int limit = sampleLimit(state.tokenCount());
    for (int step = 0; step < limit; ++step) {
        suppression.apply(logits, result.tokens.size());
        if (options_.timestamps)
            rules.apply(logits, result.tokens);
        else
            std::fill(logits.begin() + special.timestampBegin, logits.end(),
                      -std::numeric_limits<float>::infinity());
        const TokenID token = sampler.next(logits);
        // Reference: log-probabilities come from the filtered logits at temperature 1.
        const double logProbability = static_cast<double>(logits[static_cast<std::size_t>(token)]) -
                                      TokenSampler::logSumExp(logits);
        const double finite = std::isfinite(logProbability) ? logProbability : -1e9;
        if (step == 0)
            result.firstTokenLogProbability = finite;
        // Added before the end-of-text check, so that token counts in the sum though it is not
        // stored.
        result.sumLogProbability += finite;
        if (token == special.endOfText)
            break;
        result.tokens.push_back(token);
        result.logProbability.push_back(static_cast<float>(finite));
        // After the last permitted step nobody would read new logits, so the engine is not run.
        if (step + 1 < limit) {
            const TokenID next[] = {token};
            logits = engine_.decode(state, next);
        }
    }
    // Log-probabilities of -0.2 and -0.4 plus -0.3 for end of text give -0.9 / 3 = -0.3. With no
    // tokens the divisor is 1.
    result.averageLogProbability =
        result.sumLogProbability / static_cast<double>(result.tokens.size() + 1);
    result.compressionRatio = compressionRatio(tokenizer.decode(result.tokens));
    return result;
}

} // namespace sorvel::whisper
