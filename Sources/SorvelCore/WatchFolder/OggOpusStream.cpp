#include "SorvelCore/WatchFolder/OggOpusStream.hpp"

#include "SorvelCore/WatchFolder/OggOpusStreamError.hpp"

#include <ogg/ogg.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

constexpr std::size_t readChunkBytes = 64 * 1024;
// Ogg Opus headers open the file; a file without a page this far in is something else.
constexpr std::int64_t headerSearchLimitBytes = 1024 * 1024;
// Far beyond any Opus packet, and room for a comment header with cover art; a longer packet
// would only grow the packet buffer.
constexpr long maxPacketBufferBytes = 64 * 1024 * 1024;
constexpr std::array<int, 5> opusRatesHz{8000, 12000, 16000, 24000, 48000};
constexpr std::int64_t granuleRateHz = 48000;
constexpr int maxFamilyOneChannels = 8;

[[noreturn]] void malformed(const std::string& message) {
    throw OggOpusStreamError(OggOpusStreamError::Kind::malformed, message);
}

[[noreturn]] void unreadable(int error) {
    throw OggOpusStreamError(OggOpusStreamError::Kind::unreadable, std::strerror(error));
}

int decodingRateHz(std::uint32_t inputRateHz) {
    for (int rate : opusRatesHz)
        if (inputRateHz != 0 && inputRateHz <= static_cast<std::uint32_t>(rate))
            return rate;
    return 48000;
}

std::uint32_t littleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

bool startsWith(const ogg_packet& packet, const char* magic) {
    const auto length = static_cast<long>(std::strlen(magic));
    return packet.bytes >= length && std::memcmp(packet.packet, magic, length) == 0;
}

struct Head {
    int channels = 0;
    std::int64_t preSkip = 0;
    std::uint32_t inputRateHz = 0;
    std::int16_t outputGainQ8 = 0;
    int streams = 1;
    int coupled = 0;
    std::array<unsigned char, 255> mapping{};
};

Head parseHead(const ogg_packet& packet) {
    const unsigned char* p = packet.packet;
    if (packet.bytes < 19)
        malformed("The Opus identification header is too short");
    if ((p[8] >> 4) != 0)
        malformed("Unsupported Opus header version " + std::to_string(p[8]));
    Head head;
    head.channels = p[9];
    head.preSkip = littleEndian(p + 10, 2);
    head.inputRateHz = littleEndian(p + 12, 4);
    head.outputGainQ8 = static_cast<std::int16_t>(littleEndian(p + 16, 2));
    const int family = p[18];
    if (head.channels == 0)
        malformed("The Opus stream declares no channels");
    if (family == 0) {
        if (head.channels > 2)
            malformed("Mapping family 0 allows at most two channels");
        head.coupled = head.channels - 1;
        head.mapping[0] = 0;
        head.mapping[1] = 1;
    } else if (family == 1) {
        if (head.channels > maxFamilyOneChannels)
            malformed("Mapping family 1 allows at most eight channels");
        if (packet.bytes < 21 + head.channels)
            malformed("The Opus channel mapping is cut short");
        head.streams = p[19];
        head.coupled = p[20];
        if (head.streams == 0 || head.coupled > head.streams)
            malformed("The Opus channel mapping is inconsistent");
        for (int c = 0; c < head.channels; ++c) {
            head.mapping[static_cast<std::size_t>(c)] = p[21 + c];
            if (p[21 + c] != 255 && p[21 + c] >= head.streams + head.coupled)
                malformed("The Opus channel mapping names a missing stream");
        }
    } else {
        malformed("Unsupported Opus channel mapping family " + std::to_string(family));
    }
    return head;
}

} // namespace

struct OggOpusStream::State {
    int fd = -1;
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    bool haveStream = false;
    OpusMSDecoder* decoder = nullptr;
    int channels = 0;
    int rateHz = 0;
    std::int64_t bytesRead = 0;
    std::int64_t skipRemaining = 0;
    std::int64_t position = 0; // frames decoded, pre-skip included
    std::int64_t emitted = 0;
    bool ended = false;
    std::int64_t readLimitBytes = -1; // while looking for the identification header
    std::vector<float> buffer;
    int maxPacketFrames = 0;

    State() { ogg_sync_init(&sync); }
    ~State() {
        if (decoder)
            opus_multistream_decoder_destroy(decoder);
        if (haveStream)
            ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
        if (fd >= 0)
            ::close(fd);
    }

    bool readChunk() {
        if (readLimitBytes >= 0 && bytesRead > readLimitBytes)
            malformed("The file holds no Ogg Opus stream");
        char* target = ogg_sync_buffer(&sync, static_cast<long>(readChunkBytes));
        if (target == nullptr)
            malformed("Out of memory while reading Ogg pages");
        ssize_t count;
        do {
            count = ::read(fd, target, readChunkBytes);
        } while (count < 0 && errno == EINTR);
        if (count < 0)
            unreadable(errno);
        ogg_sync_wrote(&sync, static_cast<long>(count));
        bytesRead += count;
        return count > 0;
    }

    bool nextPage(ogg_page& page) {
        for (;;) {
            const int result = ogg_sync_pageout(&sync, &page);
            if (result == 1)
                return true;
            if (result == 0 && !readChunk())
                return false;
        }
    }

    void feed(ogg_page& page) {
        if (ogg_page_serialno(&page) != stream.serialno)
            return;
        ogg_stream_pagein(&stream, &page);
        if (stream.body_fill > maxPacketBufferBytes)
            malformed("An Ogg packet is larger than any Opus packet");
    }

    // Finds the first Opus logical stream and reads its two header packets.
    void readHeaders() {
        readLimitBytes = headerSearchLimitBytes;
        ogg_page page;
        while (!haveStream) {
            if (!nextPage(page))
                malformed("The file holds no Ogg Opus stream");
            if (!ogg_page_bos(&page))
                malformed("The file's Ogg streams hold no Opus stream");
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            if (ogg_stream_packetout(&stream, &packet) != 1 || !startsWith(packet, "OpusHead")) {
                ogg_stream_clear(&stream);
                haveStream = false;
                continue;
            }
            openDecoder(parseHead(packet));
        }
        readLimitBytes = -1;
        ogg_packet tags;
        for (;;) {
            const int result = ogg_stream_packetout(&stream, &tags);
            if (result == 1)
                break;
            if (result < 0 || !nextPage(page))
                malformed("The Opus comment header is missing");
            feed(page);
        }
        if (!startsWith(tags, "OpusTags"))
            malformed("The Opus comment header is missing");
    }

    void openDecoder(const Head& head) {
        channels = head.channels;
        rateHz = decodingRateHz(head.inputRateHz);
        int error = OPUS_OK;
        decoder = opus_multistream_decoder_create(rateHz, head.channels, head.streams, head.coupled,
                                                  head.mapping.data(), &error);
        if (decoder == nullptr || error != OPUS_OK)
            malformed(std::string("Opus: ") + opus_strerror(error));
        if (head.outputGainQ8 != 0)
            opus_multistream_decoder_ctl(decoder, OPUS_SET_GAIN(head.outputGainQ8));
        skipRemaining = head.preSkip * rateHz / granuleRateHz;
        maxPacketFrames = rateHz * 120 / 1000; // the longest Opus packet lasts 120 ms
        buffer.resize(static_cast<std::size_t>(maxPacketFrames) *
                      static_cast<std::size_t>(channels));
    }

    void decode(const ogg_packet& packet, std::vector<float>& out) {
        if (packet.bytes <= 0)
            return;
        int frames = opus_multistream_decode_float(decoder, packet.packet,
                                                   static_cast<opus_int32>(packet.bytes),
                                                   buffer.data(), maxPacketFrames, 0);
        if (frames < 0)
            malformed(std::string("Opus: ") + opus_strerror(frames));
        const std::int64_t before = position;
        position += frames;
        // The last page's granule position says where the audio really ends.
        if (packet.e_o_s && packet.granulepos >= 0 &&
            packet.granulepos <= INT64_MAX / granuleRateHz) {
            const std::int64_t end = packet.granulepos * rateHz / granuleRateHz;
            if (position > end)
                frames = static_cast<int>(std::max<std::int64_t>(0, end - before));
        }
        const int skipped = static_cast<int>(std::min<std::int64_t>(skipRemaining, frames));
        skipRemaining -= skipped;
        const auto first = buffer.begin() + static_cast<std::ptrdiff_t>(skipped) * channels;
        const auto last = buffer.begin() + static_cast<std::ptrdiff_t>(frames) * channels;
        out.insert(out.end(), first, last);
        emitted += frames - skipped;
    }
};

OggOpusStream::OggOpusStream(const std::filesystem::path& file)
    : state_(std::make_unique<State>()) {
    state_->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (state_->fd < 0)
        unreadable(errno);
    struct stat info {};
    if (::fstat(state_->fd, &info) != 0)
        unreadable(errno);
    if (S_ISDIR(info.st_mode))
        unreadable(EISDIR);
    if (!S_ISREG(info.st_mode))
        malformed("Not a regular file");
    // Opened non-blocking only so that a FIFO cannot hang the open; regular files ignore it.
    ::fcntl(state_->fd, F_SETFL, 0);
    state_->readHeaders();
}

OggOpusStream::~OggOpusStream() = default;

int OggOpusStream::channelCount() const {
    return state_->channels;
}

int OggOpusStream::sampleRateHz() const {
    return state_->rateHz;
}

std::int64_t OggOpusStream::framesDecoded() const {
    return state_->emitted;
}

bool OggOpusStream::next(std::vector<float>& interleaved) {
    State& s = *state_;
    while (!s.ended) {
        ogg_packet packet;
        const int result = ogg_stream_packetout(&s.stream, &packet);
        if (result == 1) {
            s.decode(packet, interleaved);
            if (packet.e_o_s)
                s.ended = true;
            return true;
        }
        if (result < 0)
            continue; // a lost page: go on with what follows
        ogg_page page;
        if (!s.nextPage(page))
            s.ended = true;
        else
            s.feed(page);
    }
    if (s.emitted == 0)
        malformed("The Opus stream holds no audio");
    return false;
}

} // namespace sorvel
