#pragma once

#include "SorvelCore/WatchFolder/NoteFileReader.hpp"

namespace sorvel {

// Reads note files from the disk as they are, without following them into FIFOs or devices.
class SystemNoteFileReader final : public NoteFileReader {
public:
    Read read(const std::filesystem::path& file,
              std::optional<std::size_t> most = std::nullopt) const override;
};

} // namespace sorvel
