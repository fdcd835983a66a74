/*
 * Checks, trims, splits, normalises and cuts UTF-8 text with the help of ICU. Two walkers carry
 * much of the work: forEachValidScalar gives up at the first ill-formed byte, while forEachScalar
 * reports U+FFFD for it and goes on. Both pass byte offsets, so callers can slice the original
 * text. Normalising, lowercasing and finding grapheme boundaries go through a UTF-16 copy.
 */
#include "SorvelCore/Support/UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace sorvel::UnicodeText {

namespace {
// Calls visit(codePoint, begin, end) for each code point in order, without collecting them
// (texts can be a hundred megabytes); returns false at the first invalid byte.
template <typename Visit> bool forEachValidScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        const int32_t start = at;
        UChar32 c;
        // U8_NEXT moves the index past what it read and sets c negative for ill-formed bytes.
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            return false;
        visit(static_cast<char32_t>(c), static_cast<size_t>(start), static_cast<size_t>(at));
    }
    return true;
}
} // namespace

bool isValidUTF8(std::string_view bytes) {
    // ICU's decoder counts in 32 bits; larger texts are refused rather than half checked.
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t at = 0;
    while (at < length) {
        if (data[at] < 0x80) { // ASCII needs no decoding
            ++at;
            continue;
        }
        UChar32 c;
        U8_NEXT(data, at, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

bool isWhitespaceOrNewline(char32_t c) {
    // These are control characters by Unicode category, so the separator test below would miss
    // them.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
        return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmedWhitespaceAndNewlines(std::string_view text) {
    // text.size() means that nothing has been found yet, since a real start is always smaller.
    size_t begin = text.size();
    size_t end = 0;
    const bool valid = forEachValidScalar(text, [&](char32_t c, size_t from, size_t to) {
        if (isWhitespaceOrNewline(c))
            return;
        if (begin == text.size())
            begin = from;
        end = to;
    });
    // Offsets gathered before the bad byte are dropped and the text comes back untrimmed.
    if (!valid)
        return std::string(text);
    // Holds when no visible character was met, which includes empty text.
    if (begin >= end)
        return {};
    return std::string(text.substr(begin, end - begin));
}

std::string nfc(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFCInstance(status);
    // Invalid text is returned as it is, because fromUTF8 would replace its bad bytes with U+FFFD.
    // The check also refuses sizes that the 32-bit cast below could not hold.
    if (U_FAILURE(status) || !isValidUTF8(text))
        return std::string(text);
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return std::string(text);
    // ICU functions return at once when handed a failed status, so a failure of the quick check
    // must be cleared before normalising.
    status = U_ZERO_ERROR;
    const auto normalized = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// The views point into the caller's text and are valid only as long as it is. There is one more
// piece than there are line feeds: "a\n" gives "a" and "", and empty text gives one empty piece. A
// carriage return stays on its line.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find('\n', from);
        if (at == std::string_view::npos) {
            lines.push_back(text.substr(from));
            return lines;
        }
        lines.push_back(text.substr(from, at - from));
        // This may equal text.size() after a final line feed; substr accepts that and gives the
        // empty last piece.
        from = at + 1;
    }
}

bool isBlank(std::string_view text) {
    // Invalid text is never blank (it comes back untrimmed); otherwise stop at the first
    // scalar that is not white space instead of copying the text.
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0 || !isWhitespaceOrNewline(static_cast<char32_t>(c)))
            return false;
    }
    return true;
}

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;

// Calls visit(scalar, begin, end) for each scalar; ill-formed bytes come as U+FFFD.
template <typename Visit> void forEachScalar(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t index = 0;
    while (index < length) {
        const int32_t begin = index;
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        visit(c < 0 ? replacementCharacter : static_cast<char32_t>(c),
              static_cast<std::size_t>(begin), static_cast<std::size_t>(index));
    }
}

icu::UnicodeString toICU(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

} // namespace

std::vector<char32_t> scalars(std::string_view text) {
    std::vector<char32_t> out;
    // The byte count is an upper bound, as each scalar uses up at least one byte.
    out.reserve(text.size());
    forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) { out.push_back(c); });
    return out;
}

void appendScalar(std::string& out, char32_t scalar) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(scalar), error);
    if (error) {
        // Surrogates and values above 0x10FFFF end up here. The recursion goes one level deep,
        // since U+FFFD itself can be encoded.
        appendScalar(out, replacementCharacter);
        return;
    }
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::string repaired(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachScalar(text, [&](char32_t c, std::size_t begin, std::size_t end) {
        // U+FFFD may have stood in the text or may stand for bad bytes, and only its own
        // three-byte spelling tells which. The output can outgrow the input: "a", the byte FF and
        // "b" turn from 3 bytes into 5.
        if (c == replacementCharacter &&
            !(end - begin == 3 && text.substr(begin, 3) == "\xEF\xBF\xBD"))
            appendScalar(out, replacementCharacter);
        else
            out.append(text.substr(begin, end - begin));
    });
    return out;
}

bool isAlphanumeric(char32_t scalar) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(scalar));
    // Marks and all number categories count too, so a combining accent or a Roman numeral
    // character passes.
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isHorizontalWhitespace(char32_t scalar) {
    // The tab is a control character and needs naming; the no-break space passes by category, a
    // line feed does not.
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

// Ill-formed bytes reach isSpace as U+FFFD, so the predicate decides about them. Empty text is
// blank.
bool isBlank(std::string_view text, bool (*isSpace)(char32_t)) {
    bool blank = true;
    forEachScalar(text, [&](char32_t c, std::size_t, std::size_t) {
        if (!isSpace(c))
            blank = false;
    });
    return blank;
}

std::string trimmed(std::string_view text, bool (*isSpace)(char32_t)) {
    std::size_t first = text.size();
    std::size_t last = 0;
    forEachScalar(text, [&](char32_t c, std::size_t begin, std::size_t end) {
        if (isSpace(c))
            return;
        if (first == text.size())
            first = begin;
        // Moves on with each non-space scalar, so inner spaces are kept: two spaces, "a b" and a
        // space give first 2 and last 5.
        last = end;
    });
    if (first == text.size())
        return {};
    return repaired(text.substr(first, last - first));
}

std::string lowercased(std::string_view text) {
    std::string out;
    // The root locale keeps the result independent of the user's language; Turkish rules would map
    // "I" to a dotless i.
    toICU(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    // The iterator reads this buffer without copying it, so the string must outlive it and stay
    // unchanged.
    const icu::UnicodeString utf16 = toICU(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        ubrk_open(UBRK_CHARACTER, "", utf16.getBuffer(), utf16.length(), &status), &ubrk_close);
    if (U_FAILURE(status))
        return static_cast<std::size_t>(utf16.countChar32());
    std::size_t count = 0;
    ubrk_first(iterator.get());
    // Each step ends one grapheme, so "e" followed by a combining acute accent counts once.
    while (ubrk_next(iterator.get()) != UBRK_DONE)
        ++count;
    return count;
}

std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes) {
    // Repairing comes first because it can lengthen the text, and the limit applies to the bytes
    // returned.
    std::string whole = repaired(text);
    if (whole.size() <= maxBytes)
        return whole;
    const icu::UnicodeString utf16 = icu::UnicodeString::fromUTF8(whole);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> iterator(
        ubrk_open(UBRK_CHARACTER, "", utf16.getBuffer(), utf16.length(), &status), &ubrk_close);
    std::string out;
    int32_t previous = 0;
    // Without an iterator the loop is skipped and the result is empty.
    int32_t boundary = U_FAILURE(status) ? UBRK_DONE : ubrk_following(iterator.get(), 0);
    while (boundary != UBRK_DONE) {
        std::string cluster;
        // Boundaries are UTF-16 offsets but the limit is in bytes, so each cluster is converted
        // before it is measured.
        utf16.tempSubStringBetween(previous, boundary).toUTF8String(cluster);
        // A cluster goes in whole or not at all: "e" with a combining acute accent takes 3 bytes,
        // so a limit of 2 gives an empty string.
        if (out.size() + cluster.size() > maxBytes)
            break;
        out += cluster;
        previous = boundary;
        boundary = ubrk_next(iterator.get());
    }
    return out;
}

} // namespace sorvel::UnicodeText
