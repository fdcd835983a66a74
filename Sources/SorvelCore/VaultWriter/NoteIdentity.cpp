#include "SorvelCore/VaultWriter/NoteIdentity.hpp"

#include "SorvelCore/VaultWriter/NoteDocument.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

namespace {

constexpr std::size_t headDigits = 32;

std::optional<std::string> sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}

std::string_view trimmed(std::string_view text) {
    constexpr std::string_view blank = " \t\r";
    const auto from = text.find_first_not_of(blank);
    if (from == std::string_view::npos)
        return {};
    text = text.substr(from, text.find_last_not_of(blank) - from + 1);
    // A property editor may quote a value it did not write.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    return text;
}

// What the front matter says of the note's identity.
struct Head {
    enum class Kind {
        none,       // no front matter, or one without an "id:" or "date:" line
        unfinished, // the text ends before its front matter does
        id,         // the varnistel layout's own identity
        date,       // the generic layout's date, which the transcript completes
    };
    Kind kind = Kind::none;
    std::string key{};
};

// Reads the front matter of `text`; `whole` says whether text is the whole note or only its
// first bytes, whose last line may be cut.
Head headOf(std::string_view text, bool whole) {
    std::size_t at = 0;
    bool first = true;
    std::optional<std::string_view> id;
    std::optional<std::string_view> date;
    for (;;) {
        const auto end = text.find('\n', at);
        if (end == std::string_view::npos && !whole)
            return {.kind = Head::Kind::unfinished};
        const auto line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        const auto bare = line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
        if (first) {
            if (bare != "---")
                return {};
            first = false;
        } else if (bare == "---") {
            if (id)
                return {.kind = Head::Kind::id, .key = "id\n" + std::string(*id)};
            if (date)
                return {.kind = Head::Kind::date, .key = "date\n" + std::string(*date)};
            return {};
        } else if (!id && bare.starts_with("id:")) {
            const auto value = trimmed(bare.substr(3));
            if (!value.empty())
                id = value;
        } else if (!date && bare.starts_with("date:")) {
            const auto value = trimmed(bare.substr(5));
            if (!value.empty())
                date = value;
        }
        if (end == std::string_view::npos)
            return {};
        at = end + 1;
    }
}

} // namespace

std::optional<std::string> NoteIdentity::of(std::string_view text) {
    try {
        const auto head = headOf(text, true);
        if (head.kind == Head::Kind::id)
            return sha256Hex(head.key);
        if (head.kind != Head::Kind::date)
            return std::nullopt;
        const auto transcript = NoteDocument::extractTranscriptBlock(text);
        if (!transcript)
            return std::nullopt;
        std::string lines;
        for (std::size_t at = 0; at <= transcript->size();) {
            auto end = transcript->find('\n', at);
            if (end == std::string::npos)
                end = transcript->size();
            auto line = std::string_view(*transcript).substr(at, end - at);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            lines.append(line);
            lines += '\n';
            at = end + 1;
        }
        const auto front = sha256Hex(head.key);
        const auto body = sha256Hex(head.key + "\ntranscript\n" + lines);
        if (!front || !body)
            return std::nullopt;
        return front->substr(0, headDigits) + body->substr(0, 64 - headDigits);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> NoteIdentity::ofFile(const std::filesystem::path& note) {
    try {
        const int fd = ::open(note.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return std::nullopt;
        std::string text;
        struct stat info {};
        bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        char buffer[1 << 16];
        while (read) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                read = count == 0;
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(fd);
        return read ? of(text) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

bool NoteIdentity::mayBe(std::string_view head, std::string_view identity) {
    try {
        const auto front = headOf(head, head.size() < headBytes);
        if (front.kind == Head::Kind::unfinished)
            return true;
        if (front.kind == Head::Kind::none)
            return false;
        const auto digest = sha256Hex(front.key);
        return digest && identity.size() == 64 &&
               std::string_view(*digest).substr(0, headDigits) == identity.substr(0, headDigits);
    } catch (...) {
        return true;
    }
}

} // namespace sorvel
