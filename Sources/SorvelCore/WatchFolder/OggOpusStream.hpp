#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace sorvel {

// Decodes an Ogg Opus file packet by packet with libogg and libopus, so memory stays small
// whatever the file's length. A chained file (streams one after the other: a recorder that
// began a new stream on resume, or recordings joined end to end) decodes as all its streams in
// file order; in each part of the file other logical streams beside the Opus one are ignored
// (mapping families 0 and 1). Output is 32-bit float PCM at one rate and channel count for the
// whole file: the smallest Opus rate (8, 12, 16, 24 or 48 kHz) not below the highest rate
// recorded in the streams' headers (48 kHz when one records none or more), with the streams'
// channel count when they all have the same, otherwise mixed to mono. Each stream's pre-skip,
// end trimming and output gain apply to it.
//
// Construction reads the whole file's pages once to learn its layout; decoding reads them
// again. Every failure throws OggOpusStreamError: `unreadable` when the file cannot be opened
// or read, or changed between the two readings; `malformed` when its bytes are not a decodable
// Ogg Opus file: among others when the file holds no audio, when any of its streams does not
// decode, when a stream of a chained file gives no audio yet lacks its end or lost a page (a
// whole stream that is empty is passed over), when a part of a chained file holds no Opus
// stream, when two Opus streams run side by side, or when streams interleave across the parts
// of a chained file, since decoding the rest would leave part of the recording unheard.
// Damaged or hostile input never crashes or hangs the decoder. A stream cut short ends where
// its readable data ends.
//
// Blocking file I/O and decoding on the calling thread; one thread at a time.
class OggOpusStream {
public:
    // Opens the file, reads its pages once and every stream's identification header.
    explicit OggOpusStream(const std::filesystem::path& file);
    ~OggOpusStream();
    OggOpusStream(const OggOpusStream&) = delete;
    OggOpusStream& operator=(const OggOpusStream&) = delete;

    int channelCount() const;
    int sampleRateHz() const;
    // Streams of the file one after the other; 1 for a file that is not chained.
    int chainedStreamCount() const;

    // Appends the next decoded frames (interleaved) to `interleaved`; possibly none while
    // pre-skip is dropped. False once the stream has ended.
    bool next(std::vector<float>& interleaved);

    // Frames handed out so far.
    std::int64_t framesDecoded() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace sorvel
