#pragma once

#include <filesystem>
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
};

} // namespace sorvel
