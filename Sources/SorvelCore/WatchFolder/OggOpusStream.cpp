#include "SorvelCore/WatchFolder/OggOpusStream.hpp"

#include "SorvelCore/WatchFolder/OggOpusStreamError.hpp"

#include <ogg/ogg.h>
#include <opus/opus_multistream.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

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

// The first packet of a stream's first page is its identification header.
bool beginsOpusStream(const ogg_page& page) {
    return page.body_len >= 8 && std::memcmp(page.body, "OpusHead", 8) == 0;
}

// Owns one libogg stream state.
struct PacketStream {
    ogg_stream_state state{};
    explicit PacketStream(int serial) { ogg_stream_init(&state, serial); }
    ~PacketStream() { ogg_stream_clear(&state); }
    PacketStream(const PacketStream&) = delete;
    PacketStream& operator=(const PacketStream&) = delete;
};

// Reads the identification header from the first page of an Opus stream.
Head headOf(ogg_page& page) {
    PacketStream stream(ogg_page_serialno(&page));
    ogg_packet packet;
    if (ogg_stream_pagein(&stream.state, &page) != 0 ||
        ogg_stream_packetout(&stream.state, &packet) != 1)
        malformed("The Opus identification header is unreadable");
    return parseHead(packet);
}

// Follows the logical streams of an Ogg file page by page. A file is one or more links, one
// after the other (a chained file: a recorder that began a new stream, or files joined end to
// end); each link opens with the first pages of all its streams, before any other page of it.
// A first page after other pages therefore begins the next link. Every link must carry exactly
// one Opus stream: a second one beside it, or a page of a stream outside the current link
// (streams interleaved across links), would leave audio unheard, so the file is refused.
class LinkTracker {
public:
    enum class Role { opusHeader, opus, other };
    struct Page {
        bool beginsLink;
        Role role;
    };

    Page classify(const ogg_page& page) {
        const int serial = ogg_page_serialno(&page);
        if (ogg_page_bos(&page)) {
            const bool begins = !inHeaders_;
            if (begins) {
                requireOpus();
                serials_.clear();
                opusSerial_.reset();
                inHeaders_ = true;
            } else if (std::find(serials_.begin(), serials_.end(), serial) != serials_.end()) {
                malformed("An Ogg stream of the file begins twice");
            }
            if (serials_.size() >= maxStreamsPerLink)
                malformed("Too many Ogg streams side by side");
            serials_.push_back(serial);
            if (!beginsOpusStream(page))
                return {begins, Role::other};
            if (opusSerial_)
                malformed("The file holds two Opus streams side by side");
            opusSerial_ = serial;
            ++links_;
            return {begins, Role::opusHeader};
        }
        if (serials_.empty())
            malformed("The file's Ogg streams hold no Opus stream");
        if (inHeaders_) {
            inHeaders_ = false;
            requireOpus();
        }
        if (std::find(serials_.begin(), serials_.end(), serial) == serials_.end())
            malformed("The file's Ogg streams are interleaved across its parts");
        return {false, serial == opusSerial_ ? Role::opus : Role::other};
    }

    // At the end of the file.
    void finish() const {
        if (serials_.empty())
            malformed("The file holds no Ogg Opus stream");
        requireOpus();
    }

    // Links begun so far, each with its Opus stream.
    int links() const { return links_; }

private:
    // Real files group a handful of streams; a bound keeps hostile ones small.
    static constexpr std::size_t maxStreamsPerLink = 64;

    void requireOpus() const {
        if (!serials_.empty() && !opusSerial_)
            malformed(links_ == 0 ? "The file's Ogg streams hold no Opus stream"
                                  : "A later part of the chained file is not Opus audio");
    }

    std::vector<int> serials_;
    std::optional<int> opusSerial_;
    bool inHeaders_ = false;
    int links_ = 0;
};

} // namespace

struct OggOpusStream::State {
    int fd = -1;
    ogg_sync_state sync{};
    std::int64_t bytesRead = 0;
    std::int64_t readLimitBytes = -1; // while looking for the first identification header
    LinkTracker tracker;

    // What the whole file decodes to, learnt by a first pass over its pages.
    int links = 0;
    int channels = 0;
    int rateHz = 0;

    // The link being decoded.
    ogg_stream_state stream{};
    bool haveStream = false;
    OpusMSDecoder* decoder = nullptr;
    int linkChannels = 0;
    bool linkOpen = false;
    bool tagsRead = false;
    bool linkEnded = false;
    bool linkLostPage = false;
    int linkNumber = 0; // counted from 1
    std::int64_t skipRemaining = 0;
    std::int64_t position = 0; // frames of the link decoded, pre-skip included
    std::int64_t linkEmitted = 0;
    std::vector<float> buffer;
    int maxPacketFrames = 0;

    std::int64_t emitted = 0;
    bool ended = false;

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

    // The first pass: checks how the file's streams are laid out and reads every link's
    // identification header, so that the whole file decodes at one rate and channel count.
    void survey() {
        readLimitBytes = headerSearchLimitBytes;
        bool sameChannels = true;
        ogg_page page;
        while (nextPage(page)) {
            if (tracker.classify(page).role != LinkTracker::Role::opusHeader)
                continue;
            readLimitBytes = -1;
            const Head head = headOf(page);
            if (channels != 0 && head.channels != channels)
                sameChannels = false;
            channels = head.channels;
            rateHz = std::max(rateHz, decodingRateHz(head.inputRateHz));
        }
        tracker.finish();
        links = tracker.links();
        // Links of differing layouts are mixed down to one channel: the transcriber hears
        // mono anyway.
        if (!sameChannels)
            channels = 1;
        if (::lseek(fd, 0, SEEK_SET) != 0)
            unreadable(errno);
        ogg_sync_reset(&sync);
        bytesRead = 0;
        tracker = LinkTracker();
    }

    [[noreturn]] static void changedWhileRead() {
        throw OggOpusStreamError(OggOpusStreamError::Kind::unreadable,
                                 "The file changed while it was read");
    }

    void openLink(ogg_page& page) {
        linkNumber = tracker.links();
        if (linkNumber > links)
            changedWhileRead();
        if (haveStream)
            ogg_stream_reset_serialno(&stream, ogg_page_serialno(&page));
        else
            ogg_stream_init(&stream, ogg_page_serialno(&page));
        haveStream = true;
        ogg_packet packet;
        if (ogg_stream_pagein(&stream, &page) != 0 || ogg_stream_packetout(&stream, &packet) != 1)
            malformed("The Opus identification header is unreadable");
        const Head head = parseHead(packet);
        if (decodingRateHz(head.inputRateHz) > rateHz ||
            (channels != 1 && head.channels != channels))
            changedWhileRead();
        if (decoder)
            opus_multistream_decoder_destroy(decoder);
        int error = OPUS_OK;
        // Every link decodes at the file's rate; libopus resamples a link recorded at another.
        decoder = opus_multistream_decoder_create(rateHz, head.channels, head.streams, head.coupled,
                                                  head.mapping.data(), &error);
        if (decoder == nullptr || error != OPUS_OK) {
            decoder = nullptr;
            malformed(std::string("Opus: ") + opus_strerror(error));
        }
        if (head.outputGainQ8 != 0)
            opus_multistream_decoder_ctl(decoder, OPUS_SET_GAIN(head.outputGainQ8));
        linkChannels = head.channels;
        skipRemaining = head.preSkip * rateHz / granuleRateHz;
        position = 0;
        linkEmitted = 0;
        tagsRead = false;
        linkEnded = false;
        linkLostPage = false;
        linkOpen = true;
        maxPacketFrames = rateHz * 120 / 1000; // the longest Opus packet lasts 120 ms
        buffer.resize(static_cast<std::size_t>(maxPacketFrames) *
                      static_cast<std::size_t>(linkChannels));
    }

    // A link ends at its last packet, at the next link or at the end of the file. One of a
    // chained file that gave no audio is damaged, even when others did, unless it reached its
    // end mark with no page lost: a recorder resumed and stopped at once writes such a stream.
    void closeLink() {
        if (!linkOpen)
            return;
        linkOpen = false;
        if (!tagsRead)
            malformed("The Opus comment header is missing");
        if (linkEmitted != 0 || (links > 1 && linkEnded && !linkLostPage))
            return;
        malformed(links == 1 ? std::string("The Opus stream holds no audio")
                             : "Stream " + std::to_string(linkNumber) +
                                   " of the chained Ogg file holds no readable audio");
    }

    void feed(ogg_page& page) {
        // More audio under an ended stream's number is a later stream whose first page was
        // lost: it cannot be decoded, and skipping it would lose it unheard.
        if (stream.e_o_s)
            malformed("The Opus stream goes on after its last page");
        ogg_stream_pagein(&stream, &page);
        if (stream.body_fill > maxPacketBufferBytes)
            malformed("An Ogg packet is larger than any Opus packet");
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
        append(skipped, frames, out);
        linkEmitted += frames - skipped;
        emitted += frames - skipped;
    }

    void append(int from, int to, std::vector<float>& out) const {
        const auto frame = [&](int f) {
            return buffer.begin() + static_cast<std::ptrdiff_t>(f) * linkChannels;
        };
        if (linkChannels == channels) {
            out.insert(out.end(), frame(from), frame(to));
            return;
        }
        for (int f = from; f < to; ++f) {
            float sum = 0;
            for (auto sample = frame(f); sample != frame(f + 1); ++sample)
                sum += *sample;
            out.push_back(sum / static_cast<float>(linkChannels));
        }
    }

    // Handles the packet; false when it gave no audio to hand out.
    bool take(const ogg_packet& packet, std::vector<float>& out) {
        if (packet.e_o_s)
            linkEnded = true;
        if (!tagsRead) {
            if (!startsWith(packet, "OpusTags"))
                malformed("The Opus comment header is missing");
            tagsRead = true;
            return false;
        }
        decode(packet, out);
        return true;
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
    state_->survey();
}

OggOpusStream::~OggOpusStream() = default;

int OggOpusStream::channelCount() const {
    return state_->channels;
}

int OggOpusStream::sampleRateHz() const {
    return state_->rateHz;
}

int OggOpusStream::chainedStreamCount() const {
    return state_->links;
}

std::int64_t OggOpusStream::framesDecoded() const {
    return state_->emitted;
}

bool OggOpusStream::next(std::vector<float>& interleaved) {
    State& s = *state_;
    while (!s.ended) {
        if (s.linkOpen && !s.linkEnded) {
            ogg_packet packet;
            const int result = ogg_stream_packetout(&s.stream, &packet);
            if (result == 1) {
                if (s.take(packet, interleaved))
                    return true;
                continue;
            }
            if (result < 0) {
                s.linkLostPage = true; // go on with what follows
                continue;
            }
        }
        ogg_page page;
        if (!s.nextPage(page)) {
            s.closeLink();
            s.tracker.finish();
            if (s.tracker.links() != s.links)
                State::changedWhileRead();
            if (s.emitted == 0)
                malformed("The Opus stream holds no audio");
            s.ended = true;
            break;
        }
        const auto seen = s.tracker.classify(page);
        if (seen.beginsLink)
            s.closeLink();
        if (seen.role == LinkTracker::Role::opusHeader)
            s.openLink(page);
        else if (seen.role == LinkTracker::Role::opus && s.linkOpen)
            s.feed(page);
    }
    return false;
}

} // namespace sorvel
