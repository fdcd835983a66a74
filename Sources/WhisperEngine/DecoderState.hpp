#pragma once

#include "WhisperEngine/BufferPool.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvel::whisper {

// The keys and values the cross-attention of every decoder layer reads: computed once per
// encoded window and shared by every state decoding that window, in f16 when the model holds
// half-precision weights (`keyHalves`, `valueHalves`), else in fp32 (`keys`, `values`). Its
// buffers go back to the pool they came from when the last state using them is gone.
struct CrossAttentionCache {
    int frameCount = 0;
    std::vector<std::vector<float>> keys;   // per layer, [frameCount][width]
    std::vector<std::vector<float>> values; // per layer, [frameCount][width]
    // Per layer, head by head: [head][frameCount][headWidth].
    std::vector<std::vector<std::uint16_t>> keyHalves;
    std::vector<std::vector<std::uint16_t>> valueHalves;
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

} // namespace sorvel::whisper
