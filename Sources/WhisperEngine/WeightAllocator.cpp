#include "WhisperEngine/WeightAllocator.hpp"

#include <sys/mman.h>

#include <cstdlib>

namespace sorvel::whisper {

namespace {

constexpr std::size_t pageBytes = 4096;
// Below this a tensor shares the heap with everything else; above, its mapping ends on a small
// page boundary and the kernel backs the 2 MB-aligned stretches inside it with huge pages.
constexpr std::size_t ownMappingBytes = std::size_t{4} << 20;

} // namespace

void* allocateWeightBytes(std::size_t byteCount) {
    if (byteCount < ownMappingBytes) {
        void* memory = std::malloc(byteCount == 0 ? 1 : byteCount);
        if (memory == nullptr)
            throw std::bad_alloc();
        return memory;
    }
    const std::size_t mapped = (byteCount + pageBytes - 1) / pageBytes * pageBytes;
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(memory, mapped, MADV_HUGEPAGE); // a hint: without huge pages all still works
    return memory;
}

void freeWeightBytes(void* memory, std::size_t byteCount) noexcept {
    if (memory == nullptr)
        return;
    if (byteCount < ownMappingBytes) {
        std::free(memory);
        return;
    }
    ::munmap(memory, (byteCount + pageBytes - 1) / pageBytes * pageBytes);
}

} // namespace sorvel::whisper
