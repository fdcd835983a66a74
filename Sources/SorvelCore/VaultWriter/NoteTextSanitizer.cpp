/*
 * Escapes text on its way into a Markdown note and writes strings as YAML values for its front
 * matter. For the body, the multi-line functions split at line feeds through mapLines, pass the
 * lines one by one through a single-line sanitizer built from literal replacements, and join them
 * again. For front matter, yamlList hands its items to yamlScalar, which keeps a string bare if
 * isPlainSafeYAML accepts it and otherwise quotes it with yamlQuoted. The only state kept between
 * calls is two compiled patterns and one locale object, made on first use.
 */
#include "SorvelCore/VaultWriter/NoteTextSanitizer.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"

#include <unicode/regex.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace sorvel::NoteTextSanitizer {

namespace {

// Scans left to right and resumes after each match, so inserted text is not searched again within
// the same call. The search string must not be empty, or the loop would never advance.
void replaceAll(std::string& text, std::string_view find, std::string_view replacement) {
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const auto at = text.find(find, from);
        if (at == std::string::npos)
            break;
        out.append(text, from, at - from);
        out.append(replacement);
        from = at + find.size();
    }
    // Still zero means no match was found, so the text is left untouched.
    if (from == 0)
        return;
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

template <typename Transform> std::string mapLines(std::string_view text, Transform&& transform) {
    std::string out;
    bool first = true;
    for (const auto line : UnicodeText::splitLines(text)) {
        if (!first)
            out += '\n';
        first = false;
        out += transform(line);
    }
    return out;
}

// Patterns for the platform's regular-expression engine (ICU syntax: "\s" is any Unicode white
// space, "." matches no line terminator, "$" also matches before a final line terminator).
// A compiled pattern is immutable and may make matchers on any thread.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
}

// Compiled once, on the first call; the static owns the pattern, so callers must not free the
// pointer.
const icu::RegexPattern* frontmatterKeyPattern() {
    static const auto pattern = compile("^[A-Za-z_][A-Za-z0-9_-]*:\\s");
    return pattern.get();
}

const icu::RegexPattern* headingPattern() {
    static const auto pattern = compile("^#{1,6}\\s+.+$");
    return pattern.get();
}

// A pattern that failed to compile, or an error while matching, counts as no match.
bool regexFinds(const icu::RegexPattern* pattern, std::string_view text) {
    if (pattern == nullptr)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string without copying it, so it must be a named variable that
    // outlives the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status))
        return false;
    const bool found = matcher->find(status);
    return U_SUCCESS(status) && found;
}

bool isHorizontalBlank(std::string_view line) {
    return UnicodeText::isBlank(line, UnicodeText::isHorizontalWhitespace);
}

// Accepts text only if strtod consumes all of it: "1.5" and "1e5" read as numbers, while "1.2.3"
// stops after "1.2" and does not. The C locale keeps the decimal point a "." whatever the process
// locale is.
bool readsAsNumber(const std::string& text) {
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    if (posix != static_cast<locale_t>(nullptr))
        (void)strtod_l(text.c_str(), &end, posix);
    else
        (void)std::strtod(text.c_str(), &end); // no locale object could be made
    return end != text.c_str() && end == text.c_str() + text.size();
}

// Expects a scalar no higher than U+FFFF: six characters and the terminator then fit the buffer.
void appendEscaped(std::string& out, char32_t scalar) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(scalar));
    out += buffer;
}

} // namespace

std::string sanitizeBodyText(std::string_view text) {
    std::string out = UnicodeText::repaired(text);
    // The pair goes first; otherwise CR LF would end up as two spaces.
    replaceAll(out, "\r\n", " ");
    replaceAll(out, "\r", " ");
    replaceAll(out, "\n", " ");
    replaceAll(out, "<!--", "<!\\--");
    replaceAll(out, "-->", "--\\>");
    replaceAll(out, "<", "\\<");
    // Must run before the "![" step. That way "![[a" becomes "!\[\[a"; in the other order it would
    // become "!\\[\[a", where the first backslash escapes the second and leaves the bracket
    // active.
    replaceAll(out, "[[", "\\[\\[");
    replaceAll(out, "![", "!\\[");
    return out;
}

std::string sanitizeNotesText(std::string_view text) {
    return mapLines(text, [](std::string_view line) { return sanitizeNotesLine(line); });
}

// Expects a line already split at LF, since a line feed in the input would be kept. An embed such
// as "![[a]]" becomes "!\[[a]]".
std::string sanitizeNotesLine(std::string_view line) {
    std::string out = UnicodeText::repaired(line);
    replaceAll(out, "\r\n", " ");
    replaceAll(out, "\r", " ");
    replaceAll(out, "<!--", "<!\\--");
    replaceAll(out, "-->", "--\\>");
    replaceAll(out, "<", "\\<");
    replaceAll(out, "![", "!\\[");
    return out;
}

std::string sanitizeSummaryMarkdown(std::string_view text) {
    return mapLines(text, [](std::string_view line) {
        // Sanitizing comes first because it turns a CR into a space: "---\r" becomes "--- ", which
        // the next check trims and recognises. Checked before that, the CR would hide the match.
        return neutralizeFrontmatterLine(sanitizeBodyText(line));
    });
}

std::string neutralizeFrontmatterLine(std::string_view line) {
    std::string_view t = line;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    // The trimmed copy serves the two marker comparisons; the key pattern gets the whole line
    // because it needs the white space after the colon, as in "title: ".
    if (t == "---" || t == "..." || regexFinds(frontmatterKeyPattern(), line))
        return "\\" + UnicodeText::repaired(line);
    return UnicodeText::repaired(line);
}

std::string stripLeadingSummaryHeading(std::string_view markdown) {
    auto lines = UnicodeText::splitLines(markdown);
    std::size_t index = 0;
    while (index < lines.size() && isHorizontalBlank(lines[index]))
        ++index;
    // The bounds test must come first, as text with nothing but blank lines leaves the index past
    // the end.
    if (index == lines.size() || !regexFinds(headingPattern(), lines[index]))
        return UnicodeText::repaired(markdown);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    // After the erase, the same index names the line that followed the heading. One holding spaces
    // is not empty and stays. For example, "## Summary\n\nText" becomes "Text".
    if (index < lines.size() && lines[index].empty())
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(index));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return UnicodeText::repaired(out);
}

std::string yamlQuoted(std::string_view text) {
    std::string out = "\"";
    // Works on whole scalars, not bytes: "À" is stored as C3 80, and its second byte would
    // otherwise look like a C1 control.
    for (const char32_t c : UnicodeText::scalars(text)) {
        switch (c) {
        case U'\t':
            out += "\\t";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        default:
            // Strict YAML readers refuse DEL, the C1 controls and U+FFFE/U+FFFF unescaped.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF)
                appendEscaped(out, c);
            else
                UnicodeText::appendScalar(out, c);
        }
    }
    out += '"';
    return out;
}

bool isPlainSafeYAML(std::string_view text) {
    // Checked before the first and last scalars are read below, which need a non-empty sequence.
    if (text.empty())
        return false;
    const auto scalars = UnicodeText::scalars(text);
    if (!UnicodeText::isAlphanumeric(scalars.front()) || scalars.back() == U' ')
        return false;
    for (const char32_t c : scalars)
        if (!UnicodeText::isAlphanumeric(c) && c != U'-' && c != U'_' && c != U'.' && c != U' ')
            return false;
    static constexpr std::array<std::string_view, 7> reserved{"true", "false", "yes", "no",
                                                              "on",   "off",   "null"};
    const std::string lower = UnicodeText::lowercased(text);
    for (const auto word : reserved)
        if (lower == word)
            return false;
    return !readsAsNumber(std::string(text));
}

std::string yamlScalar(std::string_view text) {
    return isPlainSafeYAML(text) ? std::string(text) : yamlQuoted(text);
}

// Commas and brackets are not plain-safe, so an item holding one is quoted and cannot be taken for
// list syntax: the items a and b, c give [a, "b, c"]. No items give [].
std::string yamlList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += yamlScalar(items[i]);
    }
    out += ']';
    return out;
}

} // namespace sorvel::NoteTextSanitizer
