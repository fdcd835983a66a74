#pragma once

#include <cstddef>
#include <new>

namespace sorvel::whisper {

// Where weight tensors live: large tensors in their own mappings that ask the kernel for huge
// pages (a 2 MB page instead of 512 small ones means fewer page faults while loading and fewer
// TLB misses while every decoding step streams all weights), small ones on the heap. Elements
// are default-initialised, so a tensor is written once (by the loader) rather than zeroed first.
void* allocateWeightBytes(std::size_t byteCount);
void freeWeightBytes(void* memory, std::size_t byteCount) noexcept;

template <typename T> struct WeightAllocator {
    using value_type = T;

    WeightAllocator() = default;
    template <typename U> WeightAllocator(const WeightAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        return static_cast<T*>(allocateWeightBytes(count * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t count) noexcept {
        freeWeightBytes(memory, count * sizeof(T));
    }
    template <typename U> void construct(U* place) noexcept { ::new (static_cast<void*>(place)) U; }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(static_cast<Arguments&&>(arguments)...);
    }

    friend bool operator==(const WeightAllocator&, const WeightAllocator&) { return true; }
};

} // namespace sorvel::whisper
