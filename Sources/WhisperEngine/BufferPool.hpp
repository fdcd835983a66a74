#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace sorvel::whisper {

// Large float buffers kept after use and handed out again, so that per-window allocations (the
// cross-attention keys and values) reuse memory whose pages are already mapped instead of
// faulting fresh ones in. Holds at most `maximumPooledBytes` of idle buffers. Thread-safe.
class BufferPool {
public:
    explicit BufferPool(std::size_t maximumPooledBytes) : maximumPooledBytes_(maximumPooledBytes) {}

    // A buffer of `size` elements; its contents are unspecified.
    std::vector<float> take(std::size_t size);
    // Keeps `buffer` for a later take() while the pool has room; frees it otherwise.
    void giveBack(std::vector<float> buffer);

private:
    std::mutex mutex_;
    std::vector<std::vector<float>> idle_;
    std::size_t pooledBytes_ = 0;
    std::size_t maximumPooledBytes_;
};

} // namespace sorvel::whisper
