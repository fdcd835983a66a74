#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace sorvel {

// Writes interleaved float PCM as AAC (FFmpeg's built-in encoder) into an MPEG-4 audio file,
// frame by frame, so memory stays small whatever the length. The file is created on
// construction; it is complete only after finish(). Every failure (the encoder, the file
// system, a full disk) throws std::runtime_error with FFmpeg's or the system's own text.
//
// Blocking file I/O on the calling thread; one thread at a time.
class M4AAudioWriter {
public:
    // sampleRateHz: one of AAC's rates (8000 … 96000); channelCount: 1 or 2.
    M4AAudioWriter(const std::filesystem::path& destination, int sampleRateHz, int channelCount);
    ~M4AAudioWriter();
    M4AAudioWriter(const M4AAudioWriter&) = delete;
    M4AAudioWriter& operator=(const M4AAudioWriter&) = delete;

    void write(const float* interleaved, std::int64_t frameCount);
    // Encodes what is left, writes the file's index and closes it.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace sorvel
