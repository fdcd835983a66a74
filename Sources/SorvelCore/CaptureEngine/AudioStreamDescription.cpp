/*
 * Builds the description of interleaved float audio and renders any description as one line of
 * text for messages. Sizes and counts are printed in decimal, flags and the format ID in
 * hexadecimal, and the sample rate by a helper that keeps it recognizable as a fraction.
 */
#include "SorvelCore/CaptureEngine/AudioStreamDescription.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace sorvel {

AudioStreamDescription AudioStreamDescription::float32Interleaved(double sampleRateHz,
                                                                  std::uint32_t channelCount) {
    AudioStreamDescription d;
    d.sampleRateHz = sampleRateHz;
    d.formatID = formatLinearPCM;
    d.formatFlags = flagIsFloat | flagIsPacked;
    // A float sample takes 4 bytes, so stereo gives 8 bytes per frame, and per packet too, as a
    // packet holds one frame.
    d.bytesPerFrame = 4 * channelCount;
    d.bytesPerPacket = d.bytesPerFrame;
    d.framesPerPacket = 1;
    d.channelsPerFrame = channelCount;
    d.bitsPerChannel = 32;
    return d;
}

namespace {

// A double with at least one fractional digit (48000 -> "48000.0", 44100.5 -> "44100.5"): the
// shortest text that reads back as the same value, in exponent form only for extreme values.
std::string rateText(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    const double magnitude = std::fabs(value);
    // Zero needs its own test because it lies below 1e-4. The bounds also keep the fixed form
    // short enough for the buffer; 1e300 written out would need 301 digits.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    // to_chars writes no terminating null, so the end comes from the returned pointer.
    std::string text(buffer, result.ptr);
    if (plain && text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

std::string hex(std::uint32_t value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

} // namespace

std::string AudioStreamDescription::descriptionText() const {
    return "sampleRate=" + rateText(sampleRateHz) +
           ", channels=" + std::to_string(channelsPerFrame) + ", " +
           "bitsPerChannel=" + std::to_string(bitsPerChannel) + ", formatFlags=0x" +
           hex(formatFlags) + ", " + "bytesPerFrame=" + std::to_string(bytesPerFrame) +
           ", bytesPerPacket=" + std::to_string(bytesPerPacket) + ", " +
           "framesPerPacket=" + std::to_string(framesPerPacket) + ", formatID=0x" + hex(formatID);
}

} // namespace sorvel
