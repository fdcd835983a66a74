#include "SorvelCore/VaultWriter/NoteIdentity.hpp"

#include "SorvelCore/Support/UTCTime.hpp"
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
constexpr std::size_t markDigits = 4;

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
    return text.substr(from, text.find_last_not_of(blank) - from + 1);
}

// A front-matter value as a property editor may have left it: quoted or not, with the escapes
// of its quotes undone.
std::string valueOf(std::string_view raw) {
    auto text = trimmed(raw);
    if (text.size() < 2 || (text.front() != '"' && text.front() != '\'') ||
        text.back() != text.front())
        return std::string(text);
    const char quote = text.front();
    text = text.substr(1, text.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (quote == '"' && text[i] == '\\' && i + 1 < text.size())
            ++i;
        else if (quote == '\'' && text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'')
            ++i;
        out += text[i];
    }
    return out;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The whole second a date value names, in any form a property editor makes of an internet
// date-time: "T", "t" or a space between day and time, a fraction of a second, "Z" or an offset
// ("+01:00", "+0100", "+01"). A value without its zone names no point in time.
std::optional<double> pointInTime(std::string_view text) {
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    std::string canonical(text.substr(0, 19));
    canonical[10] = 'T';
    canonical += 'Z';
    const auto utc = UTCTime::parseISO8601(canonical);
    if (!utc)
        return std::nullopt;
    auto zone = text.substr(19);
    if (zone.starts_with('.') || zone.starts_with(',')) {
        const auto digits = zone.find_first_not_of("0123456789", 1);
        if (digits == 1 || digits == std::string_view::npos)
            return std::nullopt;
        zone = zone.substr(digits);
    }
    if (zone == "Z" || zone == "z")
        return *utc;
    if (zone.empty() || (zone.front() != '+' && zone.front() != '-'))
        return std::nullopt;
    int hours = 0;
    int minutes = 0;
    const bool colon = zone.size() == 6 && zone[3] == ':';
    if (!digitsAt(zone, 1, 2, hours) ||
        !(zone.size() == 3 || (colon && digitsAt(zone, 4, 2, minutes)) ||
          (zone.size() == 5 && digitsAt(zone, 3, 2, minutes))) ||
        hours > 23 || minutes > 59)
        return std::nullopt;
    const double offset = 3600.0 * hours + 60.0 * minutes;
    return zone.front() == '+' ? *utc - offset : *utc + offset;
}

// The date line's part of the key: the point in time in the one form the renderer writes, or,
// for a value that names none, the value itself.
std::string dateKey(std::string_view value) {
    const auto point = pointInTime(value);
    return "date\n" + (point ? UTCTime::iso8601(*point) : std::string(value));
}

// What the front matter says of the note's identity.
struct Head {
    enum class Kind {
        none,       // no front matter, or one without an "id:" or "date:" line
        unfinished, // the text ends before its front matter does
        id,         // the varnistel layout's own identity
        date,       // the generic layout's date, which the title completes
    };
    Kind kind = Kind::none;
    std::string key{};
    std::string title{};
};

// Reads the front matter of `text`; `whole` says whether text is the whole note or only its
// first bytes, whose last line may be cut.
Head headOf(std::string_view text, bool whole) {
    std::size_t at = 0;
    bool first = true;
    std::optional<std::string> id;
    std::optional<std::string> date;
    std::optional<std::string> title;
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
                return {.kind = Head::Kind::id, .key = "id\n" + *id};
            if (date)
                return {.kind = Head::Kind::date,
                        .key = dateKey(*date),
                        .title = title.value_or(std::string())};
            return {};
        } else if (!id && bare.starts_with("id:")) {
            if (auto value = valueOf(bare.substr(3)); !value.empty())
                id = std::move(value);
        } else if (!date && bare.starts_with("date:")) {
            if (auto value = valueOf(bare.substr(5)); !value.empty())
                date = std::move(value);
        } else if (!title && bare.starts_with("title:")) {
            title = valueOf(bare.substr(6));
        }
        if (end == std::string_view::npos)
            return {};
        at = end + 1;
    }
}

// The last digits of a generic identity this version makes: they tell it from one an earlier
// version stored, whose every digit came from a hash.
std::optional<std::string> genericMark(std::string_view front) {
    const auto mark = sha256Hex("generic\n" + std::string(front));
    if (!mark)
        return std::nullopt;
    return mark->substr(0, markDigits);
}

bool isHexIdentity(std::string_view identity) {
    return identity.size() == 64 &&
           identity.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::optional<std::string> NoteIdentity::of(std::string_view text) {
    try {
        const auto head = headOf(text, true);
        if (head.kind == Head::Kind::id)
            return sha256Hex(head.key);
        // A generic note is one with its transcript block, whatever the block now says.
        if (head.kind != Head::Kind::date || !NoteDocument::extractTranscriptBlock(text))
            return std::nullopt;
        const auto front = sha256Hex(head.key);
        if (!front)
            return std::nullopt;
        const auto frontDigits = front->substr(0, headDigits);
        const auto titled = sha256Hex(head.key + "\ntitle\n" + head.title);
        const auto mark = genericMark(frontDigits);
        if (!titled || !mark)
            return std::nullopt;
        return frontDigits + titled->substr(0, 64 - headDigits - markDigits) + *mark;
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

namespace sorvel {

bool NoteIdentity::answersFor(std::string_view found, std::string_view recorded) {
    try {
        if (!isHexIdentity(found) || !isHexIdentity(recorded))
            return false;
        if (found == recorded)
            return true;
        const auto front = recorded.substr(0, headDigits);
        // One this version made says the title too.
        if (const auto mark = genericMark(front);
            !mark || recorded.substr(64 - markDigits) == *mark)
            return false;
        return found.substr(0, headDigits) == front;
    } catch (...) {
        return false;
    }
}

bool NoteIdentity::isDated(std::string_view identity, double date) {
    try {
        const auto front = sha256Hex("date\n" + UTCTime::iso8601(date));
        return front && identity.size() == 64 &&
               identity.substr(0, headDigits) == std::string_view(*front).substr(0, headDigits);
    } catch (...) {
        return false;
    }
}

} // namespace sorvel
