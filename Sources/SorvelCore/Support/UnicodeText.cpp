#include "SorvelCore/Support/UnicodeText.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace sorvel::UnicodeText {

namespace {
// Decodes the text into (offset, length, code point) steps; stops at the first invalid byte.
struct Step {
    size_t offset;
    size_t length;
    char32_t codePoint;
};

std::vector<Step> decode(std::string_view text, bool& valid) {
    std::vector<Step> steps;
    valid = true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0) {
            valid = false;
            break;
        }
        steps.push_back({static_cast<size_t>(start), static_cast<size_t>(at - start),
                         static_cast<char32_t>(c)});
    }
    return steps;
}
} // namespace

bool isValidUTF8(std::string_view bytes) {
    bool valid = true;
    decode(bytes, valid);
    return valid;
}

bool isWhitespaceOrNewline(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
    bool valid = true;
    const auto steps = decode(text, valid);
    if (!valid)
        return std::string(text);
    size_t first = 0;
    size_t last = steps.size();
    while (first < last && isWhitespaceOrNewline(steps[first].codePoint))
        ++first;
    while (last > first && isWhitespaceOrNewline(steps[last - 1].codePoint))
        --last;
    if (first == last)
        return {};
    const size_t begin = steps[first].offset;
    const size_t end = steps[last - 1].offset + steps[last - 1].length;
    return std::string(text.substr(begin, end - begin));
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !isValidUTF8(text))
        return std::string(text);
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return std::string(text);
    status = U_ZERO_ERROR;
    const auto normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

bool isBlank(std::string_view text) {
    return trimmedWhitespaceAndNewlines(text).empty();
}

} // namespace sorvel::UnicodeText
