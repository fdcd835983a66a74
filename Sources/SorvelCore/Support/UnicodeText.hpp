#pragma once

#include <string>
#include <string_view>

namespace sorvel {

// Small UTF-8 text helpers shared by the stores and the note code.
namespace UnicodeText {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view bytes);

// White space and line breaks in the Unicode sense: U+0009–U+000D, U+0085 and the space,
// line and paragraph separators (Zs, Zl, Zp).
bool isWhitespaceOrNewline(char32_t codePoint);

// The text without white space and line breaks at either end; text that is not valid UTF-8
// comes back unchanged.
std::string trimmedWhitespaceAndNewlines(std::string_view text);

// The canonically composed form (NFC). Canonically equivalent texts give equal bytes, and
// comparing NFC bytes orders texts by code point. Invalid UTF-8 comes back unchanged.
std::string nfc(std::string_view text);

// True when nothing is left once white space and line breaks are trimmed.
bool isBlank(std::string_view text);

} // namespace UnicodeText
} // namespace sorvel
