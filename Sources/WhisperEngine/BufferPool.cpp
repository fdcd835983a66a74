#include "WhisperEngine/BufferPool.hpp"

namespace sorvel::whisper {

std::vector<float> BufferPool::take(std::size_t size) {
    std::vector<float> buffer;
    {
        std::lock_guard lock(mutex_);
        // The smallest idle buffer that is large enough.
        std::size_t best = idle_.size();
        for (std::size_t i = 0; i < idle_.size(); ++i)
            if (idle_[i].capacity() >= size &&
                (best == idle_.size() || idle_[i].capacity() < idle_[best].capacity()))
                best = i;
        if (best != idle_.size()) {
            buffer = std::move(idle_[best]);
            idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(best));
            pooledBytes_ -= buffer.capacity() * sizeof(float);
        }
    }
    buffer.resize(size);
    return buffer;
}

void BufferPool::giveBack(std::vector<float> buffer) {
    const std::size_t bytes = buffer.capacity() * sizeof(float);
    std::lock_guard lock(mutex_);
    if (bytes == 0 || pooledBytes_ + bytes > maximumPooledBytes_)
        return; // freed when `buffer` goes out of scope
    pooledBytes_ += bytes;
    idle_.push_back(std::move(buffer));
}

} // namespace sorvel::whisper
