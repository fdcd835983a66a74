#include "SorvelCore/WatchFolder/MemoContinuation.hpp"

#include "SorvelCore/Support/ByteOrder.hpp"
#include "SorvelCore/Support/FileDescriptor.hpp"
#include "SorvelCore/WatchFolder/ContainerCompleteness.hpp"
#include "SorvelCore/WatchFolder/FramedAudioStart.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sorvel {

namespace {

// A regular file read through a window, so that walking its frames or pages one small header at
// a time reads each part of it once.
class FileBytes {
public:
    explicit FileBytes(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
        struct stat info {};
        opened_ = fd_.get() >= 0 && ::fstat(fd_.get(), &info) == 0 && S_ISREG(info.st_mode);
        if (opened_)
            size_ = static_cast<std::uint64_t>(info.st_size);
    }

    bool opened() const { return opened_; }
    std::uint64_t size() const { return size_; }

    // `length` bytes (at most a window) at `offset`, or false where the file holds fewer.
    bool read(std::uint64_t offset, unsigned char* into, std::size_t length) {
        if (!opened_ || length > windowBytes || offset > size_ || size_ - offset < length)
            return false;
        if (length == 0)
            return true;
        if (offset < windowStart_ || offset + length > windowStart_ + window_.size()) {
            window_.resize(
                static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes, size_ - offset)));
            std::size_t got = 0;
            while (got < window_.size()) {
                const auto n = ::pread(fd_.get(), window_.data() + got, window_.size() - got,
                                       static_cast<off_t>(offset + got));
                if (n <= 0) {
                    window_.clear();
                    return false;
                }
                got += static_cast<std::size_t>(n);
            }
            windowStart_ = offset;
        }
        std::memcpy(into, window_.data() + (offset - windowStart_), length);
        return true;
    }

private:
    static constexpr std::size_t windowBytes = 64 * 1024;
    FileDescriptor fd_;
    bool opened_ = false;
    std::uint64_t size_ = 0;
    std::vector<unsigned char> window_;
    std::uint64_t windowStart_ = 0;
};

bool is(const unsigned char* bytes, std::string_view tag) {
    return std::memcmp(bytes, tag.data(), tag.size()) == 0;
}

// Whether the bytes begin the way a file of some container or a tagged stream begins: a file
// like that is a recording of its own, whatever its name says. An Ogg stream's later pages begin
// as its first does; which one it is, its page says.
bool beginsAFile(FileBytes& file, bool ogg) {
    std::array<unsigned char, 12> head{};
    if (!file.read(0, head.data(), head.size()))
        return false;
    const auto* b = head.data();
    return is(b, "RIFF") || is(b, "RF64") || (!ogg && is(b, "OggS")) || is(b, "ID3") ||
           is(b, "fLaC") || is(b, "FORM") || is(b, "caff") || is(b, "APETAGEX") ||
           is(b + 4, "ftyp");
}

// --- MPEG audio and ADTS ---------------------------------------------------------------------

using Format = FramedAudioStart::Format;

// Longer than the longest frame of either format.
constexpr std::uint64_t longestFrame = 8192;

std::optional<FramedAudioStart::Header> frameAt(FileBytes& file, Format format,
                                                std::uint64_t offset) {
    std::array<unsigned char, 8> head{};
    if (!file.read(offset, head.data(), FramedAudioStart::headerBytes(format)))
        return std::nullopt;
    return FramedAudioStart::header(format, head.data());
}

// The length of an ID3v2 tag in front, with its footer; 0 without one.
std::uint64_t tagLength(FileBytes& file) {
    std::array<unsigned char, 10> head{};
    if (!file.read(0, head.data(), head.size()) || !is(head.data(), "ID3"))
        return 0;
    std::uint64_t length = 0;
    for (int i = 6; i < 10; ++i)
        length = (length << 7) | (head[static_cast<std::size_t>(i)] & 0x7Fu);
    return 10 + length + ((head[5] & 0x10) != 0 ? 10 : 0);
}

// What an encoder's information frame (Xing, Info, VBRI) says the whole stream holds, read when
// the writer finishes: a first part whose header promises more bytes, or says nothing yet, ended
// before its writer did.
bool encoderHeaderPromisesMore(FileBytes& file, std::uint64_t frameStart, std::size_t frameLength,
                               std::uint64_t streamBytes) {
    std::vector<unsigned char> frame(static_cast<std::size_t>(
        std::min<std::uint64_t>({frameLength, 2048, file.size() - frameStart})));
    if (frame.size() < 16 || !file.read(frameStart, frame.data(), frame.size()))
        return false;
    for (std::size_t at = 4; at + 16 <= frame.size(); ++at) {
        const auto* b = frame.data() + at;
        if (is(b, "Xing") || is(b, "Info")) {
            const auto flags = ByteOrder::bigEndian32(b + 4);
            std::size_t field = 8;
            if ((flags & 1) != 0) {
                if (ByteOrder::bigEndian32(b + field) == 0)
                    return true;
                field += 4;
            }
            if ((flags & 2) != 0 && at + field + 4 <= frame.size()) {
                const auto bytes = ByteOrder::bigEndian32(b + field);
                return bytes == 0 || bytes > streamBytes;
            }
            return false;
        }
        if (is(b, "VBRI") && at + 18 <= frame.size()) {
            const auto bytes = ByteOrder::bigEndian32(b + 10);
            return bytes == 0 || bytes > streamBytes;
        }
    }
    return false;
}

// How a framed stream ended when it ended cut: the signature of its frames and how many bytes
// its last frame still lacks (none when a header itself was cut, so the count is not known).
struct FramedCut {
    unsigned signature = 0;
    std::optional<std::uint64_t> missing;
};

std::optional<FramedCut> framedCut(FileBytes& file, Format format) {
    const auto headerBytes = FramedAudioStart::headerBytes(format);
    const std::uint64_t size = file.size();
    const std::uint64_t start = tagLength(file);
    const auto first = frameAt(file, format, start);
    if (!first)
        return std::nullopt;
    const bool promisesMore = format == Format::mpegAudio &&
                              encoderHeaderPromisesMore(file, start, first->length, size - start);
    for (std::uint64_t at = start;;) {
        if (at == size) // ends where a frame ends: cut only as its encoder's header says
            return promisesMore ? std::optional(FramedCut{first->signature, 0}) : std::nullopt;
        if (size - at < headerBytes) {
            // A header cut short, as far as it goes.
            std::array<unsigned char, 8> tail{};
            const auto held = static_cast<std::size_t>(size - at);
            if (!file.read(at, tail.data(), held) || tail[0] != 0xFF ||
                (held > 1 && (tail[1] & 0xE0) != 0xE0))
                return std::nullopt;
            return FramedCut{first->signature, std::nullopt};
        }
        const auto frame = frameAt(file, format, at);
        // A tag at the end is where its writer ended; other bytes tell nothing.
        if (!frame || frame->signature != first->signature)
            return std::nullopt;
        if (frame->length > size - at)
            return FramedCut{first->signature, at + frame->length - size};
        at += frame->length;
    }
}

bool framedContinues(FileBytes& rest, Format format, const FramedCut& cut) {
    const auto headerBytes = FramedAudioStart::headerBytes(format);
    // A frame of the stream at `at`, followed by another (or by the end of what is there).
    const auto streamAt = [&](std::uint64_t at) {
        const auto frame = frameAt(rest, format, at);
        if (!frame || frame->signature != cut.signature)
            return false;
        const auto next = at + frame->length;
        if (next + headerBytes > rest.size())
            return true;
        const auto following = frameAt(rest, format, next);
        return following && following->signature == cut.signature;
    };
    if (cut.missing)
        return streamAt(*cut.missing);
    for (std::uint64_t at = 1; at < longestFrame && at < rest.size(); ++at)
        if (streamAt(at))
            return true;
    return false;
}

// --- WAV -------------------------------------------------------------------------------------

// Whether a WAV ended cut: its sizes are placeholders or promise more than it holds, or its
// samples end inside a frame. None where it is no WAV with a format and samples.
std::optional<bool> wavEndedCut(FileBytes& file) {
    std::array<unsigned char, 12> head{};
    if (!file.read(0, head.data(), head.size()) || !is(head.data() + 8, "WAVE"))
        return std::nullopt;
    const bool rf64 = is(head.data(), "RF64");
    if (!rf64 && !is(head.data(), "RIFF"))
        return std::nullopt;
    constexpr std::uint32_t placeholder = 0xFFFFFFFF;
    const std::uint64_t size = file.size();
    const std::uint32_t riffSize = ByteOrder::littleEndian32(head.data() + 4);
    bool cut = !rf64 && (riffSize == 0 || riffSize == placeholder || riffSize + 8ull > size);
    std::optional<std::uint32_t> blockAlign;
    for (std::uint64_t at = 12; at + 8 <= size;) {
        std::array<unsigned char, 8> chunk{};
        if (!file.read(at, chunk.data(), chunk.size()))
            return std::nullopt;
        const std::uint32_t length = ByteOrder::littleEndian32(chunk.data() + 4);
        if (is(chunk.data(), "fmt ")) {
            std::array<unsigned char, 16> format{};
            if (length < 16 || !file.read(at + 8, format.data(), format.size()))
                return std::nullopt;
            blockAlign = std::uint32_t{format[12]} | (std::uint32_t{format[13]} << 8);
        } else if (is(chunk.data(), "data")) {
            if (!blockAlign || *blockAlign == 0)
                return std::nullopt;
            const std::uint64_t held = size - (at + 8);
            if (!rf64 && (length == 0 || length == placeholder || length > held))
                cut = true;
            return cut || (std::min<std::uint64_t>(held, rf64 ? held : length) % *blockAlign) != 0;
        }
        at += 8ull + length + (length & 1);
    }
    return std::nullopt;
}

// --- Ogg -------------------------------------------------------------------------------------

constexpr std::uint64_t longestPage = 27 + 255 + 255 * 255;

struct OggPage {
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::uint64_t length = 0;
};

// The page at `at` when its header is all there; its body may run past the end.
std::optional<OggPage> pageAt(FileBytes& file, std::uint64_t at) {
    std::array<unsigned char, 27> head{};
    if (!file.read(at, head.data(), head.size()) || !is(head.data(), "OggS") || head[4] != 0)
        return std::nullopt;
    std::array<unsigned char, 255> lacing{};
    const std::size_t segments = head[26];
    if (!file.read(at + 27, lacing.data(), segments))
        return std::nullopt;
    std::uint64_t body = 0;
    for (std::size_t i = 0; i < segments; ++i)
        body += lacing[i];
    return OggPage{.flags = head[5],
                   .serial = ByteOrder::littleEndian32(head.data() + 14),
                   .sequence = ByteOrder::littleEndian32(head.data() + 18),
                   .length = 27 + segments + body};
}

struct OggCut {
    std::uint32_t serial = 0;
    std::uint32_t lastSequence = 0;
    std::optional<std::uint64_t> missing;
};

// An Ogg stream cut short: its last page runs past the end, or its last page lacks the
// end-of-stream flag its writer sets when it finishes.
std::optional<OggCut> oggCut(FileBytes& file) {
    const auto first = pageAt(file, 0);
    if (!first || (first->flags & 0x02) == 0)
        return std::nullopt;
    OggCut cut{.serial = first->serial, .lastSequence = first->sequence, .missing = std::nullopt};
    bool ended = false;
    for (std::uint64_t at = 0; at < file.size();) {
        const auto page = pageAt(file, at);
        if (!page) {
            // A header cut short; other bytes tell nothing.
            std::array<unsigned char, 4> tail{};
            const auto held =
                static_cast<std::size_t>(std::min<std::uint64_t>(4, file.size() - at));
            if (!file.read(at, tail.data(), held) || std::memcmp(tail.data(), "OggS", held) != 0)
                return std::nullopt;
            return cut;
        }
        if (page->length > file.size() - at) {
            if (page->serial != cut.serial)
                return std::nullopt;
            cut.missing = at + page->length - file.size();
            cut.lastSequence = page->sequence;
            return cut;
        }
        if (page->serial == cut.serial) {
            cut.lastSequence = page->sequence;
            ended = (page->flags & 0x04) != 0;
        }
        at += page->length;
    }
    if (ended)
        return std::nullopt;
    cut.missing = 0;
    return cut;
}

bool oggContinues(FileBytes& rest, const OggCut& cut) {
    // The next page of the same stream, where the cut page ends or, when its header was cut,
    // within the longest page.
    const auto nextPage = [&](std::uint64_t at) {
        const auto page = pageAt(rest, at);
        return page && (page->flags & 0x02) == 0 && page->serial == cut.serial &&
               page->sequence > cut.lastSequence && page->sequence <= cut.lastSequence + 2;
    };
    if (cut.missing)
        return nextPage(*cut.missing);
    for (std::uint64_t at = 1; at < longestPage && at < rest.size(); ++at)
        if (nextPage(at))
            return true;
    return false;
}

// --- MP4 -------------------------------------------------------------------------------------

// Whether the two files, one after the other, are one whole MP4: top-level boxes that meet the
// end exactly, one of them the index.
bool mp4WholeTogether(FileBytes& first, FileBytes& rest) {
    const std::uint64_t total = first.size() + rest.size();
    const auto read = [&](std::uint64_t at, unsigned char* into, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            const auto offset = at + i;
            const bool ok = offset < first.size() ? first.read(offset, into + i, 1)
                                                  : rest.read(offset - first.size(), into + i, 1);
            if (!ok)
                return false;
        }
        return true;
    };
    bool indexed = false;
    std::uint64_t at = 0;
    for (int boxes = 0; boxes < 100000 && at < total; ++boxes) {
        std::array<unsigned char, 16> header{};
        if (total - at < 8 || !read(at, header.data(), 8))
            return false;
        std::uint64_t length = ByteOrder::bigEndian32(header.data());
        if (!std::all_of(header.begin() + 4, header.begin() + 8,
                         [](unsigned char c) { return c >= 0x20 && c <= 0x7E; }))
            return false;
        if (length == 1) {
            if (total - at < 16 || !read(at + 8, header.data() + 8, 8))
                return false;
            length = (std::uint64_t{ByteOrder::bigEndian32(header.data() + 8)} << 32) |
                     ByteOrder::bigEndian32(header.data() + 12);
        }
        // A box that runs to the end says nothing of where the first part ends.
        if (length < 8 || length > total - at)
            return false;
        indexed = indexed || is(header.data() + 4, "moov");
        at += length;
    }
    return at == total && indexed;
}

} // namespace

bool MemoContinuation::continues(const std::filesystem::path& firstPart,
                                 const std::filesystem::path& rest, std::string_view extension) {
    FileBytes first(firstPart);
    FileBytes after(rest);
    const bool ogg = extension == ".ogg" || extension == ".opus";
    if (!first.opened() || !after.opened() || first.size() == 0 || after.size() == 0 ||
        beginsAFile(after, ogg))
        return false;
    if (const auto framed = FramedAudioStart::formatOf(extension)) {
        if (FramedAudioStart::of(rest, extension) == FramedAudioStart::Kind::marked)
            return false;
        const auto cut = framedCut(first, *framed);
        return cut && framedContinues(after, *framed, *cut);
    }
    if (extension == ".wav")
        return wavEndedCut(first).value_or(false);
    if (ogg) {
        const auto cut = oggCut(first);
        return cut && oggContinues(after, *cut);
    }
    if (extension == ".m4a" || extension == ".mp4") {
        std::array<unsigned char, 8> head{};
        return first.read(0, head.data(), head.size()) && is(head.data() + 4, "ftyp") &&
               ContainerCompleteness::saysUnfinished(firstPart) && mp4WholeTogether(first, after);
    }
    return false;
}

} // namespace sorvel
