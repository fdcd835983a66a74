#include "SorvelCore/Support/ShortenedFileName.hpp"

#include <string_view>

namespace sorvel {

namespace {

// The number of leading bytes of `text`, at most `limit`, that end on a whole UTF-8 character.
std::size_t utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    std::size_t end = limit;
    // Step back over continuation bytes to the start of the character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

std::string shortenedFileName(const std::string& name, unsigned counter, std::size_t longest) {
    std::string extension;
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= 16)
        extension = name.substr(dot);
    const std::string stem = name.substr(0, name.size() - extension.size());
    const std::string mark = "~" + std::to_string(counter);
    const std::size_t used = mark.size() + extension.size();
    const std::size_t room = longest > used ? longest - used : 0;
    return stem.substr(0, utf8Prefix(stem, room)) + mark + extension;
}

} // namespace sorvel
