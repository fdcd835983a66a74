#include "WhisperEngine/TimestampRules.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sorvel::whisper {

namespace {
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr double secondsPerTimestamp = 0.02;
} // namespace

TimestampRules::TimestampRules(const SpecialTokens& special,
                               std::optional<double> maxInitialTimestampSeconds,
                               double windowDurationSeconds)
    : special_(special) {
    if (maxInitialTimestampSeconds)
        maxInitialIndex_ =
            static_cast<int>(std::round(*maxInitialTimestampSeconds / secondsPerTimestamp));
    const int last = static_cast<int>(std::round(windowDurationSeconds / secondsPerTimestamp));
    lastAllowedIndex_ = std::clamp(last, 0, special.timestampCount - 1);
}

void TimestampRules::suppressRange(std::span<float> logits, TokenID begin, TokenID end) const {
    begin = std::max<TokenID>(begin, 0);
    end = std::min<TokenID>(end, static_cast<TokenID>(logits.size()));
    for (TokenID token = begin; token < end; ++token)
        logits[static_cast<std::size_t>(token)] = minusInfinity;
}

void TimestampRules::apply(std::span<float> logits, std::span<const TokenID> sampled) const {
    const TokenID begin = special_.timestampBegin;
    const TokenID end = begin + special_.timestampCount;
    // Reference ApplyTimestampRules, step by step. The no-timestamps token is never sampled.
    logits[static_cast<std::size_t>(special_.noTimestamps)] = minusInfinity;

    // Pairs: after a closing timestamp (or at the start) text must follow; after an opening
    // one only another timestamp or the end of text.
    const auto count = sampled.size();
    const bool lastWasTimestamp = count >= 1 && special_.isTimestamp(sampled[count - 1]);
    const bool penultimateWasTimestamp = count < 2 || special_.isTimestamp(sampled[count - 2]);
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp)
            suppressRange(logits, begin, end);
        else
            suppressRange(logits, 0, special_.endOfText);
    }

    // Monotonic: never below the last timestamp; strictly above it unless it opens a new
    // segment right where the previous one closed (nonzero segment lengths).
    const auto lastTimestamp =
        std::find_if(sampled.rbegin(), sampled.rend(),
                     [this](TokenID token) { return special_.isTimestamp(token); });
    if (lastTimestamp != sampled.rend()) {
        const TokenID floor =
            lastWasTimestamp && !penultimateWasTimestamp ? *lastTimestamp : *lastTimestamp + 1;
        suppressRange(logits, begin, floor);
    }

    // The first sampled token is a timestamp, optionally no later than the initial limit.
    if (count == 0) {
        suppressRange(logits, 0, begin);
        if (maxInitialIndex_)
            suppressRange(logits, begin + *maxInitialIndex_ + 1, end);
    }

    // End of window: no timestamp past the audio the window holds.
    suppressRange(logits, begin + lastAllowedIndex_ + 1, end);

    // When the timestamps together are likelier than any single text token, sample a
    // timestamp (compared in logits: the softmax normalizer cancels).
    const auto timestamps = logits.subspan(static_cast<std::size_t>(begin),
                                           static_cast<std::size_t>(special_.timestampCount));
    const float largestTimestamp = *std::max_element(timestamps.begin(), timestamps.end());
    if (largestTimestamp == minusInfinity || std::isnan(largestTimestamp))
        return;
    double sum = 0.0;
    for (const float value : timestamps)
        sum += std::exp(static_cast<double>(value) - largestTimestamp);
    const double timestampLogit = largestTimestamp + std::log(sum);
    const auto text = logits.first(static_cast<std::size_t>(begin));
    const float largestText = *std::max_element(text.begin(), text.end());
    if (timestampLogit > static_cast<double>(largestText))
        suppressRange(logits, 0, begin);
}

} // namespace sorvel::whisper
