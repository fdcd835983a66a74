#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvel {

// Writes one 16-bit integer PCM WAV file of a fixed rate and channel count: the header first,
// then the samples as they arrive; finish() puts the final sizes into the header.
//
// Not thread-safe: one thread appends and finishes. Nothing is logged.
class WavFileWriter {
public:
    // Creates the file, which must not exist yet, readable and writable by its owner only, and
    // writes a header for no samples. Throws std::system_error with the platform's text.
    WavFileWriter(const std::filesystem::path& file, std::uint32_t sampleRateHz,
                  std::uint16_t channelCount);
    // Finishes first.
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Appends little-endian 16-bit samples (whole frames). After the first failed write
    // (a full disk, say) the rest is dropped and false is returned, so what was written stays
    // a valid file.
    bool append(std::string_view bytes);

    // Writes the sizes into the header and closes the file. Idempotent; never throws.
    void finish() noexcept;

    std::uint64_t dataByteCount() const { return dataBytes_; }
    bool hasFailed() const { return failed_; }

    // The 44-byte header of a file holding dataBytes bytes of samples.
    static std::string header(std::uint32_t sampleRateHz, std::uint16_t channelCount,
                              std::uint32_t dataBytes);

private:
    int fd_ = -1;
    std::uint32_t sampleRateHz_;
    std::uint16_t channelCount_;
    std::uint64_t dataBytes_ = 0;
    bool failed_ = false;
};

} // namespace sorvel
