#pragma once

#include <filesystem>

namespace sorvel {

// Whether an audio file's own container says it is not finished yet: an MP4/M4A that has its
// "ftyp" box but no "moov" index (recorders write the index last), a WAV whose RIFF or data
// sizes are placeholders or promise more bytes than the file holds, an Ogg stream whose last
// page is cut short or lacks the end-of-stream flag. Such a file is still arriving, not a
// broken memo: it rests longer before its import. Anything else (another format, or bytes
// that say nothing) is not said to be unfinished. Reads the file's boxes, header or last page;
// never throws.
struct ContainerCompleteness {
    static bool saysUnfinished(const std::filesystem::path& file);
    // Whether the bytes begin in the middle of their container: a .wav without its RIFF
    // header, an .ogg or .opus whose first page does not begin a stream, an .m4a without its
    // "ftyp" box, an .mp3 or .aac cut in the middle of a frame (FramedAudioStart). What a
    // writer that reopens a memo's name after the memo left makes; whether it is that memo's
    // rest, RestOfMemo tells. Other formats, frames that begin whole and files shorter than a
    // header are not said to be.
    // Never throws.
    static bool startsMidStream(const std::filesystem::path& file);
};

} // namespace sorvel
