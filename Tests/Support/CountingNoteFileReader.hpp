#pragma once

#include "SorvelCore/WatchFolder/SystemNoteFileReader.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace sorvel::test {

// Reads notes from the disk and keeps which files were opened, so a case can say that nothing
// was read, or only the one note it wrote.
class CountingNoteFileReader final : public NoteFileReader {
public:
    Read read(const std::filesystem::path& file,
              std::optional<std::size_t> most = std::nullopt) const override {
        {
            std::lock_guard lock(mutex_);
            opened_.push_back(file);
        }
        return disk_.read(file, most);
    }

    std::vector<std::filesystem::path> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    std::size_t count() const { return opened().size(); }
    void reset() {
        std::lock_guard lock(mutex_);
        opened_.clear();
    }

private:
    SystemNoteFileReader disk_;
    mutable std::mutex mutex_;
    mutable std::vector<std::filesystem::path> opened_;
};

} // namespace sorvel::test
