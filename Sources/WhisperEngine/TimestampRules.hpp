#pragma once

#include "WhisperEngine/SpecialTokens.hpp"

#include <optional>
#include <span>

namespace sorvel::whisper {

// Whisper's timestamp rules as a logit filter over one window's next-token logits: timestamps
// come in pairs (an opening one after text, a closing one before text or the end), never go
// backwards, and segments have a nonzero length. Beyond the reference this filter forbids
// timestamps past the end of the window's audio, so a short last window cannot place text
// after the end of the file.
class TimestampRules {
public:
    // windowDurationSeconds: audio in the window (30 s for a full one).
    TimestampRules(const SpecialTokens& special, std::optional<double> maxInitialTimestampSeconds,
                   double windowDurationSeconds);

    // Sets forbidden entries of `logits` (one row, the whole vocabulary) to minus infinity,
    // given the tokens sampled so far in this window (the prompt excluded).
    void apply(std::span<float> logits, std::span<const TokenID> sampled) const;

private:
    void suppressRange(std::span<float> logits, TokenID begin, TokenID end) const;

    SpecialTokens special_;
    std::optional<int> maxInitialIndex_;
    int lastAllowedIndex_;
};

} // namespace sorvel::whisper
