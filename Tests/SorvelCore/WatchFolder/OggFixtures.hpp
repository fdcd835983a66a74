#pragma once

#include "WatchFolderTestSupport.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::test {

// Ogg Opus files for the conversion tests, made by independent tools (espeak-ng speech encoded
// by ffmpeg's libopus), and a small remuxer to derive edited or damaged variants of them.
struct OggFixtures {
    TemporaryDirectory folder{"ogg"};
    std::filesystem::path speechWav = folder / "speech.wav";
    std::filesystem::path mono16k = folder / "mono16k.ogg";
    std::filesystem::path stereo48k = folder / "stereo48k.opus";
    // Another utterance, of another length, for files made of several recordings.
    std::filesystem::path laterWav = folder / "later.wav";
    std::filesystem::path laterMono16k = folder / "later16k.ogg";
    std::filesystem::path laterStereo48k = folder / "later48k.opus";

    // Makes the fixtures; fails the test (not skips) when a tool is missing.
    void make();
};

struct OggPacket {
    std::string bytes;
    std::int64_t granulePosition = -1;
};

// The packets of the file's first logical stream.
std::vector<OggPacket> readOggPackets(const std::filesystem::path& file);

enum class StreamEnd { marked, missing };

// Writes packets as one logical stream with that serial number: headers on pages of their
// own, the first packet begins the stream and the last ends it unless its end is missing.
void writeOggPackets(const std::filesystem::path& file, const std::vector<OggPacket>& packets,
                     int serial = 0x5eed, StreamEnd end = StreamEnd::marked);

// A copy of `source`'s first stream with its packets edited, written as above.
std::filesystem::path repacked(const std::filesystem::path& source,
                               const std::filesystem::path& destination,
                               const std::function<void(std::vector<OggPacket>&)>& edit,
                               int serial = 0x5eed, StreamEnd end = StreamEnd::marked);

// The file's pages, each whole (header and body), in file order.
std::vector<std::string> oggPages(const std::filesystem::path& file);

// The files' bytes one after the other, as `cat` joins them.
std::filesystem::path joined(const std::filesystem::path& destination,
                             const std::vector<std::filesystem::path>& parts);

// A copy of `source` with its identification header edited and, when keepAudioPackets is
// given, only that many audio packets (the last one's granule position then counts them).
std::filesystem::path remuxed(const std::filesystem::path& source,
                              const std::filesystem::path& destination,
                              const std::function<void(std::string& head)>& editHead,
                              std::optional<std::size_t> keepAudioPackets = std::nullopt);

// ffprobe's view of an audio file: "codec channels sampleRate duration".
struct ProbedAudio {
    std::string codec;
    int channels = 0;
    int sampleRateHz = 0;
    double durationSeconds = 0;
};
ProbedAudio probe(const std::filesystem::path& file);

} // namespace sorvel::test
