#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace sorvel {

// Decodes an Ogg Opus file packet by packet with libogg and libopus, so memory stays small
// whatever the file's length. The first Opus logical stream of the file is decoded (mapping
// families 0 and 1); other logical streams are ignored. Output is 32-bit float PCM with the
// stream's channel count, at the smallest Opus rate (8, 12, 16, 24 or 48 kHz) not below the
// rate recorded in the header (48 kHz when it records none or more), with pre-skip, end
// trimming and the header's output gain applied.
//
// Every failure throws OggOpusStreamError: `unreadable` when the file cannot be opened or
// read, `malformed` when its bytes are not a decodable Ogg Opus stream or hold no audio at
// all. Damaged or hostile input never crashes or hangs the decoder. A stream cut short ends
// where the readable data ends.
//
// Blocking file I/O and decoding on the calling thread; one thread at a time.
class OggOpusStream {
public:
    // Opens the file and reads the identification and comment headers.
    explicit OggOpusStream(const std::filesystem::path& file);
    ~OggOpusStream();
    OggOpusStream(const OggOpusStream&) = delete;
    OggOpusStream& operator=(const OggOpusStream&) = delete;

    int channelCount() const;
    int sampleRateHz() const;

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
