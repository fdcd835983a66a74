#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// Unicode helpers for note text. Text arrives as UTF-8 bytes from outside (titles, model
// output, typed notes); an ill-formed sequence is read as U+FFFD, one per maximal ill-formed
// subpart, so every function here accepts any bytes and produces well-formed UTF-8.
namespace UnicodeText {

// The scalars of the text.
std::vector<char32_t> scalars(std::string_view text);

// The text with every ill-formed sequence replaced by U+FFFD; well-formed text is unchanged.
std::string repaired(std::string_view text);

void appendScalar(std::string& out, char32_t scalar);

// Letters, marks and digits of any script (general categories L*, M*, N*).
bool isAlphanumeric(char32_t scalar);

// Tab and the space separators (general category Zs).
bool isHorizontalWhitespace(char32_t scalar);

// White space and line breaks: U+0009 to U+000D, U+0085 and the separators (Z*).
bool isWhitespaceOrNewline(char32_t scalar);

// True when every scalar of the text is white space or a line break (also for empty text).
bool isBlank(std::string_view text, bool (*isSpace)(char32_t));

// The text without leading and trailing scalars for which isSpace holds.
std::string trimmed(std::string_view text, bool (*isSpace)(char32_t));

// Full Unicode lower-case mapping, independent of the user's locale.
std::string lowercased(std::string_view text);

// Number of grapheme clusters in the text.
std::size_t graphemeCount(std::string_view text);

} // namespace UnicodeText
} // namespace sorvel
