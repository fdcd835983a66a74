#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>

namespace sorvel {

// A track's 16 kHz mono samples spooled to an unnamed scratch file and mapped read-only, so a
// consumer that needs all samples as one span (the speech engine's window loop) can have it
// while only the pages it touches are resident; releaseBefore() gives back the pages behind
// its position. Memory therefore stays bounded by the window, not the length of the meeting;
// the cost is 64 kB of scratch disk per second of audio, gone when the object is (the file has
// no name, so a crash leaves nothing behind either).
//
// Blocking; not thread-safe (one consumer). Failures throw: the reader's errors unchanged,
// CancellationError for a stop, std::system_error for the scratch file.
class SpooledSamples {
public:
    // Decodes, mixes and resamples the audio file block by block into a scratch file in
    // `scratchFolder` (created when missing), then maps it. Without a folder the scratch file
    // is a memory-backed one (swappable, but no longer bounded by the disk).
    SpooledSamples(const std::filesystem::path& audioFile,
                   const std::optional<std::filesystem::path>& scratchFolder,
                   std::stop_token stop = {});
    ~SpooledSamples();
    SpooledSamples(const SpooledSamples&) = delete;
    SpooledSamples& operator=(const SpooledSamples&) = delete;

    std::span<const float> samples() const { return {data_, count_}; }

    // Drops the resident pages that lie wholly before sample `index` (they are read again from
    // the scratch file if touched later).
    void releaseBefore(std::size_t index);

private:
    int fd_ = -1;
    const float* data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t mappedBytes_ = 0;
};

} // namespace sorvel
