/*
 * Tells whether an MPEG audio or ADTS file begins on a frame boundary or inside a frame. of()
 * reads at most the first 16 KiB, parses a header at offset 0, and uses the length it gives to
 * find the next header. Two headers with equal signatures confirm the boundary, since a chance
 * sync pattern inside a frame seldom leads to a matching one. The public header functions use the
 * same parsers, so both follow one set of rules.
 */
#include "SorvelCore/WatchFolder/FramedAudioStart.hpp"

#include "SorvelCore/Support/FileDescriptor.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace {

using Frame = FramedAudioStart::Header;
using Format = FramedAudioStart::Format;

constexpr std::size_t headerLength(Format format) {
    return format == Format::mpegAudio ? 4 : 7;
}

// Kilobits per second by bitrate index, for MPEG-1 layers I, II, III and MPEG-2/2.5 layers I
// and II/III.
constexpr std::array<std::array<int, 15>, 5> kilobits{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};

// Reads four bytes, which the caller must have. As an example, FF FB 90 00 is MPEG-1 layer III at
// 128 kbit/s and 44100 Hz without padding: 144 * 128000 / 44100 gives 417 bytes.
std::optional<Frame> mpegAudioFrame(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const int version = (h[1] >> 3) & 3; // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
    const int layer = (h[1] >> 1) & 3;   // 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // A free bitrate gives no length to follow the stream by.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    constexpr std::array<int, 3> baseRates{44100, 48000, 32000};
    // The base rates are those of MPEG-1; MPEG-2 halves them and MPEG-2.5 quarters them, so 44100
    // becomes 22050 or 11025.
    const int rate = baseRates[static_cast<std::size_t>(rateIndex)] >> (version == 3   ? 0
                                                                        : version == 2 ? 1
                                                                                       : 2);
    const std::size_t table =
        version == 3 ? static_cast<std::size_t>(3 - layer) : (layer == 3 ? 3u : 4u);
    const long bitrate = kilobits[table][static_cast<std::size_t>(bitrateIndex)] * 1000L;
    long length = 0;
    if (layer == 3)
        length = (12 * bitrate / rate + padding) * 4;
    else if (layer == 2 || version == 3)
        length = 144 * bitrate / rate + padding;
    else
        length = 72 * bitrate / rate + padding;
    // Stereo and joint stereo may alternate frame by frame; one channel or two does not.
    const unsigned mono = (h[3] >> 6) == 3 ? 1u : 0u;
    // The signature holds what stays the same along a stream: version, layer, sample rate and mono
    // or not. Bitrate and padding are left out because they may change from frame to frame, and
    // the checksum bit is masked off.
    return Frame{.length = static_cast<std::size_t>(length),
                 .signature = (static_cast<unsigned>(h[1] & 0xFE) << 8) | (h[2] & 0x0Cu) | mono};
}

std::optional<Frame> adtsFrame(const unsigned char* h) {
    // The sync word, then layer 0.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
        return std::nullopt;
    // Sample rate indexes from 13 up name no rate in the table.
    if (((h[2] >> 2) & 0xF) >= 13)
        return std::nullopt;
    // The 13-bit length is spread over three bytes: 2 bits, 8 bits and 3 bits. With 80 2E 7F in
    // h[3] to h[5] it is 0 + 368 + 3 = 371. It counts the header too, so less than 7 is
    // impossible.
    const std::size_t length = (static_cast<std::size_t>(h[3] & 3) << 11) |
                               (static_cast<std::size_t>(h[4]) << 3) | (h[5] >> 5);
    if (length < 7)
        return std::nullopt;
    const unsigned channels = ((h[2] & 1u) << 2) | (h[3] >> 6);
    // Version, profile, sample rate and channel layout sit in separate bits, so no field can mask
    // a difference in another.
    return Frame{.length = length,
                 .signature = (static_cast<unsigned>(h[1] & 0xF8) << 16) |
                              (static_cast<unsigned>(h[2] & 0xFCu) << 8) | channels};
}

std::optional<Frame> frameAt(Format format, const std::vector<unsigned char>& bytes,
                             std::size_t offset) {
    // The parsers don't check bounds, so a header that would run past the buffer is refused here.
    if (offset + headerLength(format) > bytes.size())
        return std::nullopt;
    return format == Format::mpegAudio ? mpegAudioFrame(bytes.data() + offset)
                                       : adtsFrame(bytes.data() + offset);
}

bool carriesEncoderHeader(const std::vector<unsigned char>& bytes, std::size_t frameLength) {
    // The search stays inside the first frame, as the same letters further on would be ordinary
    // audio data. The end is clamped because the file may hold less than the whole frame.
    const auto end =
        bytes.begin() + static_cast<std::ptrdiff_t>(std::min(frameLength, bytes.size()));
    for (const std::string_view tag : {"Xing", "Info", "VBRI"})
        if (std::search(bytes.begin() + 4, end, tag.begin(), tag.end()) != end)
            return true;
    return false;
}

} // namespace

// Expects the dot and lower case; ".MP3" is not recognised.
std::optional<FramedAudioStart::Format> FramedAudioStart::formatOf(std::string_view extension) {
    if (extension == ".mp3" || extension == ".mp2")
        return Format::mpegAudio;
    if (extension == ".aac")
        return Format::adts;
    return std::nullopt;
}

std::size_t FramedAudioStart::headerBytes(Format format) {
    return headerLength(format);
}

// The caller must supply at least headerBytes(format) bytes.
std::optional<FramedAudioStart::Header> FramedAudioStart::header(Format format,
                                                                 const unsigned char* bytes) {
    return format == Format::mpegAudio ? mpegAudioFrame(bytes) : adtsFrame(bytes);
}

FramedAudioStart::Kind FramedAudioStart::of(const std::filesystem::path& file,
                                            std::string_view extension) {
    const auto framed = formatOf(extension);
    if (!framed)
        return Kind::unknown;
    const Format format = *framed;
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Kind::unknown;
    const auto size = static_cast<std::size_t>(info.st_size);
    // Longer than the longest frame and the header after it.
    std::vector<unsigned char> bytes(std::min<std::size_t>(size, 16 * 1024));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const auto read =
            ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        // Zero means the file shrank after fstat, so nothing is concluded from it.
        if (read <= 0)
            return Kind::unknown;
        got += static_cast<std::size_t>(read);
    }
    // Also covers an empty file, and makes the three-byte look at the tag below valid.
    if (bytes.size() < headerBytes(format))
        return Kind::unknown;
    if (bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        return Kind::marked;
    const auto first = frameAt(format, bytes, 0);
    if (!first)
        return Kind::midFrame;
    if (format == Format::mpegAudio && carriesEncoderHeader(bytes, first->length))
        return Kind::marked;
    // One frame that is all there is, or whose follower is still to come, begins the stream.
    if (first->length >= size || first->length + headerBytes(format) > size)
        return Kind::bare;
    // With a first frame of 417 bytes, the follower is parsed at offset 417. A missing header
    // there, or one with another signature, means that the first match was only a chance pattern.
    const auto next = frameAt(format, bytes, first->length);
    return next && next->signature == first->signature ? Kind::bare : Kind::midFrame;
}

} // namespace sorvel
