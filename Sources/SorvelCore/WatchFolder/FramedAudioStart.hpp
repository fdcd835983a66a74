#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace sorvel {

// How an audio file made only of frames (MPEG audio as in .mp3, AAC in ADTS as in .aac) begins.
// Such a stream has no container whose header a rest would lack: what shows a beginning is a tag
// or an encoder's information frame in front, and what shows a middle is bytes that are no frame
// header, or a header that the next frame does not follow. Never throws.
struct FramedAudioStart {
    enum class Kind {
        // An ID3v2 tag, or (MPEG audio) a first frame carrying an encoder's Xing, Info or VBRI
        // header: how a writer begins a file.
        marked,
        // A frame that the next one follows (or that ends the file), with nothing in front.
        bare,
        // Anything else: bytes cut in the middle of a frame.
        midFrame,
        // Not a framed format (by `extension`, lower-case with its dot), or too short to tell.
        unknown,
    };

    static Kind of(const std::filesystem::path& file, std::string_view extension);

    enum class Format { mpegAudio, adts };
    // The framed format of a file name's extension (lower-case, with its dot); none for others.
    static std::optional<Format> formatOf(std::string_view extension);
    // How many bytes a frame header takes.
    static std::size_t headerBytes(Format format);

    // A frame header: the frame's whole length, and what every frame of one stream shares
    // (version, layer or profile, sample rate, one channel or more).
    struct Header {
        std::size_t length = 0;
        unsigned signature = 0;
    };
    // The header at the start of `bytes`, which hold at least headerBytes(format); none where
    // they are no frame header.
    static std::optional<Header> header(Format format, const unsigned char* bytes);
};

} // namespace sorvel
