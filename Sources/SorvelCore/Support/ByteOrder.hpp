#pragma once

#include <cstdint>

namespace sorvel {

// Whole numbers as audio containers store them: MP4 boxes and MPEG tags big-endian, RIFF chunks
// and Ogg pages little-endian. The bytes must be there to read.
struct ByteOrder {
    static constexpr std::uint32_t bigEndian32(const unsigned char* bytes) {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    }
    static constexpr std::uint64_t bigEndian64(const unsigned char* bytes) {
        return (std::uint64_t{bigEndian32(bytes)} << 32) | bigEndian32(bytes + 4);
    }
    static constexpr std::uint32_t littleEndian32(const unsigned char* bytes) {
        return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
               (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
    }
};

} // namespace sorvel
