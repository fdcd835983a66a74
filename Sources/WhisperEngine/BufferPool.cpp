/*
 * Hands out idle vectors by best fit and takes them back while the byte budget lasts. Both element
 * types share one mutex and one byte count, which covers only idle buffers: a buffer handed out is
 * the caller's until given back.
 */
#include "WhisperEngine/BufferPool.hpp"

namespace sorvel::whisper {

template <typename T>
std::vector<T> BufferPool::takeFrom(std::vector<std::vector<T>>& idle, std::size_t size) {
    std::vector<T> buffer;
    {
        std::lock_guard lock(mutex_);
        // The smallest idle buffer that is large enough.
        std::size_t best = idle.size();
        // With idle capacities 100, 400 and 200, a request for 150 picks 200.
        for (std::size_t i = 0; i < idle.size(); ++i)
            if (idle[i].capacity() >= size &&
                (best == idle.size() || idle[i].capacity() < idle[best].capacity()))
                best = i;
        if (best != idle.size()) {
            buffer = std::move(idle[best]);
            idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(best));
            // Counted by capacity, as in keep, since size may be smaller.
            pooledBytes_ -= buffer.capacity() * sizeof(T);
        }
    }
    // Done outside the lock, as allocating or zeroing added elements can take long.
    buffer.resize(size);
    return buffer;
}

template <typename T>
void BufferPool::keep(std::vector<std::vector<T>>& idle, std::vector<T> buffer) {
    const std::size_t bytes = buffer.capacity() * sizeof(T);
    std::lock_guard lock(mutex_);
    if (bytes == 0 || pooledBytes_ + bytes > maximumPooledBytes_)
        return; // freed when `buffer` goes out of scope
    pooledBytes_ += bytes;
    idle.push_back(std::move(buffer));
}

std::vector<float> BufferPool::take(std::size_t size) {
    return takeFrom(idleFloats_, size);
}

std::vector<std::uint16_t> BufferPool::takeHalves(std::size_t size) {
    return takeFrom(idleHalves_, size);
}

void BufferPool::giveBack(std::vector<float> buffer) {
    keep(idleFloats_, std::move(buffer));
}

void BufferPool::giveBack(std::vector<std::uint16_t> buffer) {
    keep(idleHalves_, std::move(buffer));
}

} // namespace sorvel::whisper
