#pragma once

#include <cstdint>
#include <string>

namespace sorvel {

// The stream description of one track file: the fields and flag values of Core Audio's basic
// stream description, kept in memory exactly as the capture code and its messages speak of
// them. The CAF file stores its own, different flag encoding; CAFTrackWriter translates.
struct AudioStreamDescription {
    // Format IDs are four-character codes read as big-endian 32-bit values.
    static constexpr std::uint32_t formatLinearPCM = 0x6c70636d; // "lpcm"

    // In-memory format flags.
    static constexpr std::uint32_t flagIsFloat = 1u << 0;
    static constexpr std::uint32_t flagIsBigEndian = 1u << 1;
    static constexpr std::uint32_t flagIsSignedInteger = 1u << 2;
    static constexpr std::uint32_t flagIsPacked = 1u << 3;
    static constexpr std::uint32_t flagIsAlignedHigh = 1u << 4;
    static constexpr std::uint32_t flagIsNonInterleaved = 1u << 5;

    double sampleRateHz = 0;
    std::uint32_t formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;

    // Interleaved, packed little-endian 32-bit float with one frame per packet.
    static AudioStreamDescription float32Interleaved(double sampleRateHz,
                                                     std::uint32_t channelCount);

    // The description as error messages print it: "sampleRate=48000.0, channels=1, ...".
    std::string descriptionText() const;

    friend bool operator==(const AudioStreamDescription&, const AudioStreamDescription&) = default;
};

} // namespace sorvel
