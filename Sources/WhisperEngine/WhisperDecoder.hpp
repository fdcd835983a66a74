#pragma once

#include "WhisperEngine/ComputeContext.hpp"
#include "WhisperEngine/WhisperEncoder.hpp"
#include "WhisperEngine/WhisperModel.hpp"

#include <memory>
#include <span>
#include <vector>

namespace sorvel::whisper {

// The keys and values the cross-attention of every decoder layer reads: computed once per
// encoded window and shared by every state decoding that window. Its buffers go back to the
// pool they came from when the last state using them is gone.
struct CrossAttentionCache {
    int frameCount = 0;
    std::vector<std::vector<float>> keys;   // per layer, [frameCount][width]
    std::vector<std::vector<float>> values; // per layer, [frameCount][width]
    std::shared_ptr<BufferPool> pool;

    CrossAttentionCache() = default;
    CrossAttentionCache(const CrossAttentionCache&) = delete;
    CrossAttentionCache& operator=(const CrossAttentionCache&) = delete;
    ~CrossAttentionCache();
};

// One token sequence being decoded against one window: the self-attention key/value cache of
// every layer. Cheap to copy (the cross-attention cache is shared), so a search can fork it; one
// state is used by one thread at a time.
class DecoderState {
public:
    int tokenCount() const { return tokenCount_; }
    // Forgets every token after the first `tokenCount` (no-op when there are not that many).
    void truncate(int tokenCount);

private:
    friend class WhisperDecoder;
    std::shared_ptr<const CrossAttentionCache> cross_;
    std::vector<std::vector<float>> selfKeys_;   // per layer, [tokenCount][width]
    std::vector<std::vector<float>> selfValues_; // per layer, [tokenCount][width]
    int width_ = 0;
    int tokenCount_ = 0;
};

enum class LogitRows { lastToken, everyToken };

// Whisper's text decoder: token and position embeddings, pre-norm blocks of causal
// self-attention (with a key/value cache), cross-attention over the encoder output and an MLP,
// a final layer norm and the output projection tied to the token embedding.
class WhisperDecoder {
public:
    // A state with no tokens for `encoded`, with the cross-attention keys and values of every
    // layer computed. Throws WhisperError(invalidInput) if `encoded` does not fit the model.
    static DecoderState start(const WhisperModel& model, const EncoderOutput& encoded,
                              ComputeContext& context);

    // Appends `tokens` to the state's sequence and returns their logits, [rows][vocabulary]:
    // one row for the last token or one for each of `tokens`. Throws WhisperError(invalidInput)
    // for an empty list, an id outside the vocabulary or a sequence longer than the model's
    // text positions; the state is then unchanged.
    static std::vector<float> run(const WhisperModel& model, DecoderState& state,
                                  std::span<const TokenID> tokens, ComputeContext& context,
                                  LogitRows rows = LogitRows::lastToken);
};

} // namespace sorvel::whisper
