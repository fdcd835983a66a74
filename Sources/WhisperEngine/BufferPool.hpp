#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sorvel::whisper {

// Large buffers kept after use and handed out again, so that per-window allocations (the
// cross-attention keys and values, in fp32 or f16) reuse memory whose pages are already mapped
// instead of faulting fresh ones in. Holds at most `maximumPooledBytes` of idle buffers of both
// kinds together. Thread-safe.
class BufferPool {
public:
    explicit BufferPool(std::size_t maximumPooledBytes) : maximumPooledBytes_(maximumPooledBytes) {}

    // A buffer of `size` elements; its contents are unspecified.
    std::vector<float> take(std::size_t size);
    std::vector<std::uint16_t> takeHalves(std::size_t size);
    // Keeps `buffer` for a later take while the pool has room; frees it otherwise.
    void giveBack(std::vector<float> buffer);
    void giveBack(std::vector<std::uint16_t> buffer);

private:
    template <typename T>
    std::vector<T> takeFrom(std::vector<std::vector<T>>& idle, std::size_t size);
    template <typename T> void keep(std::vector<std::vector<T>>& idle, std::vector<T> buffer);

    std::mutex mutex_;
    std::vector<std::vector<float>> idleFloats_;
    std::vector<std::vector<std::uint16_t>> idleHalves_;
    std::size_t pooledBytes_ = 0;
    std::size_t maximumPooledBytes_;
};

} // namespace sorvel::whisper
