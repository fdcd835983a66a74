#pragma once

#include "SorvelCore/Support/FileOperations.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvel {

// Reads the ".json" record files of a store's folder (case-sensitive extension, listing
// order). Record files are written once, atomically, and never edited, so a file whose inode,
// size and modification time are unchanged since the last read is not read and decoded again;
// any change to a file makes it read afresh, and files that are gone are forgotten. The folder
// is still listed and every file looked at on every call.
//
// Thread-safe: calls may come from any thread at once.
template <typename Record> class RecordFolderReader {
public:
    using Decode = std::function<std::optional<Record>(const std::string& bytes)>;

    // The decodable records with their files. Nothing at the folder's path gives an empty list;
    // another listing failure throws std::filesystem::filesystem_error. Files that cannot be
    // read or decoded are left out.
    std::vector<std::pair<std::filesystem::path, Record>> load(const std::filesystem::path& folder,
                                                               const Decode& decode) const {
        std::vector<std::pair<std::filesystem::path, Record>> records;
        // The listing goes through the C interface: with ten thousand records, building a path
        // object and a second stat per entry is most of the cost of a refresh.
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr) {
            if (errno == ENOENT)
                return records;
            throw std::filesystem::filesystem_error(
                "cannot list the folder", folder, std::error_code(errno, std::generic_category()));
        }
        const int folderFd = ::dirfd(directory);
        std::unique_lock lock(mutex_);
        ++generation_;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string_view name(entry->d_name);
            // The extension exactly ".json", as the path's extension reads it (".json" alone is
            // a hidden file without one).
            if (name.size() <= 5 || name.substr(name.size() - 5) != ".json")
                continue;
            struct stat status {};
            if (::fstatat(folderFd, entry->d_name, &status, 0) != 0)
                continue;
            const Stamp stamp{static_cast<std::uint64_t>(status.st_ino),
                              static_cast<std::int64_t>(status.st_size), status.st_mtim.tv_sec,
                              status.st_mtim.tv_nsec};
            const std::filesystem::path file = folder / entry->d_name;
            auto cached = cache_.find(std::string(name));
            if (cached == cache_.end() || !(cached->second.stamp == stamp)) {
                std::optional<Record> record;
                try {
                    record = decode(readWholeFile(file));
                } catch (const std::exception&) {
                }
                cached =
                    cache_.insert_or_assign(std::string(name), Cached{stamp, std::move(record), 0})
                        .first;
            }
            cached->second.generation = generation_;
            if (cached->second.record)
                records.emplace_back(file, *cached->second.record);
        }
        ::closedir(directory);
        std::erase_if(cache_,
                      [this](const auto& item) { return item.second.generation != generation_; });
        return records;
    }

private:
    struct Stamp {
        std::uint64_t inode;
        std::int64_t size;
        std::int64_t seconds;
        std::int64_t nanoseconds;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Cached {
        Stamp stamp;
        std::optional<Record> record;
        std::uint64_t generation;
    };
    mutable std::mutex mutex_;
    mutable std::uint64_t generation_ = 0;
    mutable std::unordered_map<std::string, Cached> cache_;
};

} // namespace sorvel
