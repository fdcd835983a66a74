#pragma once

#include "SorvelCore/WatchFolder/ScratchAudioFile.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace sorvel {

// Turns watch-folder Ogg Opus files into temporary M4A (AAC) files the audio reader can
// open, in a private scratch folder whose leftovers are deleted at launch. Scratch files are
// this program's own and never go to the user's Trash.
// Stateless; blocking file I/O and decoding on the calling thread; any thread.
namespace OggOpusDecoder {

// $XDG_CACHE_HOME/Sorvel/scratch, created when missing and kept at mode 0700. Throws when there
// is no cache folder or the folder cannot be created.
std::filesystem::path defaultScratchDirectory();

// Converts `src` into a new "<UUID>.m4a" in scratchDirectory, streaming packet by packet
// (memory does not grow with the length), at the decoded rate with the decoded channels
// (more than two are mixed to mono). Every stream of a chained file is converted, one after
// the other, or the conversion fails. Returns the new file, held by this process (no sweep
// takes it) until it is discarded.
// Throws OggOpusDecodeError. On failure a partial output is deleted and the source
// is decoded once more, writing nothing, to classify the failure: unreadable → transient, not
// decodable → corruptContainer, decodes → transient.
ScratchAudioFile convertToM4A(const std::filesystem::path& src,
                              const std::filesystem::path& scratchDirectory);

// Deletes every entry of the folder (hidden ones and folders with their contents) that no living
// process holds (see ScratchAudioFile) and that was last changed before this process started (a
// copy of an older build holds nothing), and returns how many went; the default scratch folder
// when none is given. Never throws: a folder that cannot be listed gives 0, an entry that cannot
// be deleted is left and not counted.
std::size_t sweepScratch(const std::optional<std::filesystem::path>& folder = std::nullopt);

} // namespace OggOpusDecoder
} // namespace sorvel
