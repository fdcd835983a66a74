#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// Makes outside text (titles, labels, transcript and summary text, typed notes, file names)
// safe to place into a note. In the body no HTML comment delimiter and no raw "<" survives, so
// every comment delimiter of a rendered note belongs to one of the system's markers; one-line
// fields cannot break a line or open a wiki link or embed; the summary cannot start a line a YAML
// reader would take for front matter. Front-matter values are written as valid YAML scalars.
//
// Pure functions; none fails. Every replacement is literal and replaces all occurrences, in the
// order documented. Ill-formed UTF-8 is first repaired to U+FFFD, so results are well-formed.
namespace NoteTextSanitizer {

// CR LF, CR and LF each become one space; "<!--" -> "<!\--", "-->" -> "--\>", "<" -> "\<",
// "[[" -> "\[\[", "![" -> "!\[". Always one line.
std::string sanitizeBodyText(std::string_view text);

// Each line (split at LF, so a CR before LF stays on its line) through sanitizeNotesLine.
std::string sanitizeNotesText(std::string_view text);

// Like body text, but "[[" is kept so the user's wiki links keep working.
std::string sanitizeNotesLine(std::string_view line);

// Each line through sanitizeBodyText, then neutralizeFrontmatterLine.
std::string sanitizeSummaryMarkdown(std::string_view text);

// A backslash before a line that is "---" or "..." (ignoring trailing spaces and tabs) or that
// starts with an ASCII key, a colon and white space; any other line is returned unchanged.
std::string neutralizeFrontmatterLine(std::string_view line);

// Removes the first non-blank line when it is a Markdown heading ("#" to "######", white space,
// text), and the empty line right after it. Blank lines before it stay.
std::string stripLeadingSummaryHeading(std::string_view markdown);

// Double-quoted YAML scalar: tab, LF, CR, quote and backslash escaped by name; every other C0
// control, DEL, the C1 controls and U+FFFE/U+FFFF as \uXXXX (lower-case hex); the rest as is.
std::string yamlQuoted(std::string_view text);

// True when the text may stand as a plain YAML scalar: starts with a letter, mark or digit, has
// only those and "-", "_", ".", space, does not end with a space, is no reserved word (true,
// false, yes, no, on, off, null in any case) and does not read as a number.
bool isPlainSafeYAML(std::string_view text);

// The text itself when plain-safe, otherwise yamlQuoted.
std::string yamlScalar(std::string_view text);

// "[" + items through yamlScalar joined by ", " + "]".
std::string yamlList(const std::vector<std::string>& items);

} // namespace NoteTextSanitizer
} // namespace sorvel
