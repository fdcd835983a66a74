#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace sorvel {

// Reads any audio file the core meets (CAF, WAV, AIFF, M4A/AAC, MP3, Ogg Vorbis/Opus, FLAC, ...)
// through FFmpeg's libraries, as 32-bit float samples per channel at the file's own rate.
// Every failure throws AudioFileReaderError; damaged, truncated or non-audio input gives an error
// or the audio that could be decoded, never a crash or a hang.
//
// Only local regular files are opened, only through FFmpeg's "file" protocol and only by audio
// container demuxers, so a file's content can never make the reader open other files or URLs.
//
// Blocking (file I/O and decoding on the calling thread). Not thread-safe: one thread uses a
// reader at a time; different readers are independent.
class AudioFileReader {
public:
    static constexpr double speechSampleRateHz = 16000;

    // Opens the file and finds its first audio stream. Throws when the file is missing, is not
    // a regular file, holds no decodable audio, or declares a rate or channel count no audio
    // file has.
    explicit AudioFileReader(const std::filesystem::path& file);
    ~AudioFileReader();
    AudioFileReader(AudioFileReader&& other) noexcept;
    AudioFileReader& operator=(AudioFileReader&& other) noexcept;
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    double sampleRateHz() const;
    int channelCount() const;
    // Length in frames as the container states it (exact for PCM containers, FLAC and MP4; an
    // estimate for some MP3 files), never more than a PCM file's size can hold. When the
    // container states nothing the file is decoded once to count.
    std::int64_t frameCount() const;
    // Index of the next frame read() returns.
    std::int64_t positionFrames() const;

    // Moves to a frame index (clamped to 0 from below; past the end, reads return nothing).
    // Sample-accurate when the container carries timestamps.
    void seek(std::int64_t frameIndex);

    // Reads up to maxFrameCount frames into one vector per channel (resized to channelCount()
    // vectors of the returned length). Returns the number of frames read; 0 at the end.
    std::int64_t read(std::vector<std::vector<float>>& channels, std::int64_t maxFrameCount);

    // Reads from the current position to the end, mixes the channels to mono (their mean) and
    // resamples to targetRateHz (the speech engine's 16 kHz by default). Checks the stop token
    // between blocks and throws CancellationError when a stop was requested.
    std::vector<float> readMonoResampled(double targetRateHz = speechSampleRateHz,
                                         std::stop_token stopToken = {});

    // The same samples, handed to `sink` block by block in order instead of collected, so
    // memory does not grow with the file's length. The sink may throw; the read stops there.
    using MonoBlockSink = std::function<void(std::span<const float> samples)>;
    void readMonoResampled(double targetRateHz, const MonoBlockSink& sink,
                           std::stop_token stopToken = {});

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace sorvel
