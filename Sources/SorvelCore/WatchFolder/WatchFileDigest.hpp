#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// The SHA-256 of a watch-folder file's bytes. Size and modification time do not tell every
// change apart (a rewrite in place within one clock tick, or with its time put back); the bytes
// do, so the import compares what it read with what is under the name before the Trash move.
struct WatchFileDigest {
    std::array<unsigned char, 32> bytes{};
    // How many bytes were hashed: what an import read, which a grown file must begin with.
    std::uint64_t sizeBytes = 0;

    bool operator==(const WatchFileDigest&) const = default;

    // 64 lower-case hexadecimal digits.
    std::string hexadecimal() const;

    // Of the file at the path (links followed); none when it cannot be read or is not a regular
    // file. Reads the whole file; blocks; any thread.
    static std::optional<WatchFileDigest> ofFile(const std::filesystem::path& file);
    // Of the file open for reading on the descriptor, read from its first byte with pread (the
    // descriptor's offset is left alone); none on a read error or when it is not a regular file.
    static std::optional<WatchFileDigest> ofDescriptor(int fd);
    // Of the first `length` bytes of the file at the path; none when it is shorter, cannot be
    // read or is not a regular file.
    static std::optional<WatchFileDigest> ofPrefix(const std::filesystem::path& file,
                                                   std::uint64_t length);
    // Of the files' bytes one after the other, as one recording whose parts they are; none when
    // one cannot be read or is not a regular file.
    static std::optional<WatchFileDigest> ofFiles(const std::vector<std::filesystem::path>& files);
    // Of bytes in memory, such as a note before it is stored; none only when hashing fails.
    static std::optional<WatchFileDigest> ofBytes(std::string_view bytes);
};

} // namespace sorvel
