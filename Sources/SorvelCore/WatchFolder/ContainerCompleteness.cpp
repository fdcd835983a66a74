#include "SorvelCore/WatchFolder/ContainerCompleteness.hpp"

#include "SorvelCore/Support/ByteOrder.hpp"
#include "SorvelCore/Support/FileDescriptor.hpp"
#include "SorvelCore/WatchFolder/FramedAudioStart.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

// Exactly `length` bytes at `offset`, or false.
bool readAt(int fd, std::uint64_t offset, unsigned char* into, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const auto got = ::pread(fd, into + done, length - done, static_cast<off_t>(offset + done));
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Every top-level box: one that runs past the end, or none named "moov", is a file still being
// written. The index may come first ("fast start"), with the media still arriving after it.
bool mp4Unfinished(int fd, std::uint64_t size) {
    std::uint64_t offset = 0;
    bool indexed = false;
    for (int boxes = 0; boxes < 100000 && offset < size; ++boxes) {
        std::array<unsigned char, 16> header{};
        if (offset + 8 > size || !readAt(fd, offset, header.data(), 8))
            return true;
        std::uint64_t length = ByteOrder::bigEndian32(header.data());
        const std::string type(reinterpret_cast<const char*>(header.data() + 4), 4);
        if (length == 1) {
            if (offset + 16 > size || !readAt(fd, offset + 8, header.data() + 8, 8))
                return true;
            length = ByteOrder::bigEndian64(header.data() + 8);
        } else if (length == 0) {
            // Runs to the end: whole once the index came before it.
            return !indexed && type != "moov";
        }
        if (length < 8 || offset + length > size)
            return true;
        indexed = indexed || type == "moov";
        offset += length;
    }
    return !indexed;
}

bool wavUnfinished(int fd, std::uint64_t size, std::uint32_t riffSize) {
    constexpr std::uint32_t placeholder = 0xFFFFFFFF;
    if (riffSize == 0 || riffSize == placeholder || std::uint64_t{riffSize} + 8 > size)
        return true;
    std::uint64_t offset = 12;
    for (int chunks = 0; chunks < 10000 && offset + 8 <= size; ++chunks) {
        std::array<unsigned char, 8> header{};
        if (!readAt(fd, offset, header.data(), header.size()))
            return false;
        const std::uint32_t length = ByteOrder::littleEndian32(header.data() + 4);
        if (std::memcmp(header.data(), "data", 4) == 0)
            return length == 0 || length == placeholder || offset + 8 + length > size;
        offset += 8 + length + (length & 1);
    }
    return false; // no data chunk at all says nothing about being unfinished
}

// The last page: found by its capture pattern within the longest a page can be, then read.
bool oggUnfinished(int fd, std::uint64_t size) {
    constexpr std::uint64_t longestPage = 27 + 255 + 255 * 255;
    const std::uint64_t start = size > longestPage ? size - longestPage : 0;
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    if (!readAt(fd, start, reinterpret_cast<unsigned char*>(tail.data()), tail.size()))
        return false;
    for (auto at = tail.rfind("OggS"); at != std::string::npos;
         at = at == 0 ? std::string::npos : tail.rfind("OggS", at - 1)) {
        if (at + 27 > tail.size())
            return true; // a page header cut short
        const auto* page = reinterpret_cast<const unsigned char*>(tail.data()) + at;
        if (page[4] != 0) // not a page of this version: the pattern inside a packet
            continue;
        const std::size_t segments = page[26];
        if (at + 27 + segments > tail.size())
            return true;
        std::uint64_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += page[27 + i];
        const auto end = at + 27 + segments + body;
        if (end > tail.size())
            return true; // the page's body is still to come
        if (end < tail.size())
            return false;             // bytes after the last page say nothing
        return (page[5] & 0x04) == 0; // the last page of a finished stream says so
    }
    return false;
}

} // namespace

bool ContainerCompleteness::saysUnfinished(const std::filesystem::path& file) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 12)
        return false;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::array<unsigned char, 12> head{};
    if (!readAt(fd.get(), 0, head.data(), head.size()))
        return false;
    if (std::memcmp(head.data() + 4, "ftyp", 4) == 0)
        return mp4Unfinished(fd.get(), size);
    if (std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0)
        return wavUnfinished(fd.get(), size, ByteOrder::littleEndian32(head.data() + 4));
    if (std::memcmp(head.data(), "OggS", 4) == 0)
        return oggUnfinished(fd.get(), size);
    return false;
}

bool ContainerCompleteness::startsMidStream(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    std::array<unsigned char, 12> head{};
    if (fd.get() < 0 || !readAt(fd.get(), 0, head.data(), head.size()))
        return false;
    if (extension == ".wav")
        return !((std::memcmp(head.data(), "RIFF", 4) == 0 ||
                  std::memcmp(head.data(), "RF64", 4) == 0) &&
                 std::memcmp(head.data() + 8, "WAVE", 4) == 0);
    if (extension == ".ogg" || extension == ".opus")
        return std::memcmp(head.data(), "OggS", 4) != 0 || (head[5] & 0x02) == 0;
    if (extension == ".m4a")
        return std::memcmp(head.data() + 4, "ftyp", 4) != 0;
    return FramedAudioStart::of(file, extension) == FramedAudioStart::Kind::midFrame;
}

} // namespace sorvel
