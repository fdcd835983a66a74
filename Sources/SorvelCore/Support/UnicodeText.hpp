#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The lines of a text split at every line feed (no other break counts); the pieces view the
// text, and n line feeds always give n + 1 pieces.
std::vector<std::string_view> splitLines(std::string_view text);

// True when nothing is left once white space and line breaks are trimmed.
bool isBlank(std::string_view text);

// Text from outside (titles, model output, typed notes) may hold ill-formed UTF-8; the
// functions below read an ill-formed sequence as U+FFFD, one per maximal ill-formed subpart,
// so they accept any bytes and produce well-formed UTF-8.
// The scalars of the text.
std::vector<char32_t> scalars(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD; well-formed text is unchanged.
std::string repaired(std::string_view text);

void appendScalar(std::string& out, char32_t scalar);

// Letters, marks and digits of any script (general categories L*, M*, N*).
bool isAlphanumeric(char32_t scalar);

// Tab and the space separators (general category Zs).
bool isHorizontalWhitespace(char32_t scalar);

// True when every scalar of the text is white space or a line break (also for empty text).
bool isBlank(std::string_view text, bool (*isSpace)(char32_t));

// The text without leading and trailing scalars for which isSpace holds.
std::string trimmed(std::string_view text, bool (*isSpace)(char32_t));

// Full Unicode lower-case mapping, independent of the user's locale.
std::string lowercased(std::string_view text);

// Number of grapheme clusters in the text.
std::size_t graphemeCount(std::string_view text);

// The longest leading run of whole grapheme clusters that fits in maxBytes bytes of UTF-8, so a
// cut never splits a sequence or a user-perceived character. Ill-formed input is repaired first.
std::string prefixFittingBytes(std::string_view text, std::size_t maxBytes);

} // namespace UnicodeText
} // namespace sorvel
