#pragma once

#include <filesystem>
#include <string_view>

namespace sorvel {

// Whether a file holds what a writer added to a recording whose first part left cut short: the
// evidence on which a file is joined to an earlier memo as its rest. Both must hold:
// - the first part ended cut: its last frame or page runs past its end, its header promises more
//   than it holds (a WAV's sizes, an encoder's Xing/Info/VBRI header, an MP4 box), or it lacks
//   the end its writer writes (an Ogg stream's last page, an MP4's index);
// - the file goes on with that very stream: an mp3 or AAC frame of the same version, layer or
//   profile, rate and channels where the cut frame ends; the next page of the same Ogg stream;
//   the MP4 boxes that end the first part's container; raw samples (no header of their own) after
//   a WAV's.
// A first part that ended whole has no rest, and a file that begins as a recording does (a tag,
// an encoder's header, a container's header of any kind) continues nothing. Anything that cannot
// be told counts as no continuation. Only reads; never throws.
struct MemoContinuation {
    // `extension`: the rest's, lower-case with its dot; both files carry that format.
    static bool continues(const std::filesystem::path& firstPart, const std::filesystem::path& rest,
                          std::string_view extension);
};

} // namespace sorvel
