/*
 * Shortens a decoder's self-attention cache to a token prefix and hands cross-attention buffers
 * back to their pool.
 */
#include "WhisperEngine/DecoderState.hpp"

namespace sorvel::whisper {

using std::size_t;

void DecoderState::truncate(int tokenCount) {
    if (tokenCount < 0 || tokenCount >= tokenCount_)
        return;
    tokenCount_ = tokenCount;
    // Each token owns one contiguous row, so cutting the tail leaves the prefix intact: 3 tokens
    // of width 4 keep 12 floats.
    const size_t cells = static_cast<size_t>(tokenCount) * static_cast<size_t>(width_);
    for (auto& keys : selfKeys_)
        keys.resize(cells);
    for (auto& values : selfValues_)
        values.resize(cells);
}

CrossAttentionCache::~CrossAttentionCache() {
    if (!pool)
        return;
    for (auto& buffer : keys)
        pool->giveBack(std::move(buffer));
    for (auto& buffer : values)
        pool->giveBack(std::move(buffer));
    for (auto& buffer : keyHalves)
        pool->giveBack(std::move(buffer));
    for (auto& buffer : valueHalves)
        pool->giveBack(std::move(buffer));
}

} // namespace sorvel::whisper
