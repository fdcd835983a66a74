/*
 * Feeds text to the free functions that prepare strings for Markdown notes and YAML front matter,
 * and compares the exact bytes that come back. Most tests walk a table of input and expected
 * pairs, and a failed row prints its input while the remaining rows still run. The Markdown tests
 * go from single lines to whole texts, and the YAML tests from one quoted string to a list. No
 * state is shared, so the tests can run in any order.
 */
#include "SorvelCore/VaultWriter/NoteTextSanitizer.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using namespace sorvel;
using namespace sorvel::NoteTextSanitizer;

namespace {

// Held as std::string, not a C pointer, so an input can contain a zero byte, as one yamlQuoted row
// does.
struct Case {
    std::string input;
    std::string expected;
};

} // namespace

// In "<!--->" the opening and closing markers share the middle dash, and both must still be
// broken: one backslash goes before the first dash, another before the final ">". A lone ">" or
// "]]" stays as it is.
TEST(NoteTextSanitizer, BodyTextEscapesHTMLWikiLinksEmbedsMarkersAndJoinsLines) {
    const std::vector<Case> cases{
        {"a\r\nb", "a b"}, // one space for a Windows line break, never two
        {"a\rb\nc\r\n\r\nd", "a b c  d"},
        {"<b>", "\\<b>"},
        {"[[Page]]", "\\[\\[Page]]"},
        {"![[image.png]]", "!\\[\\[image.png]]"},
        {"![alt](x.png)", "!\\[alt](x.png)"},
        {"<!-- sorvel:summary:start -->", "\\<!\\-- sorvel:summary:start --\\>"},
        {"<!--->", "\\<!\\---\\>"},
        {"arrow --> here", "arrow --\\> here"},
        {"a > b ]] c", "a > b ]] c"},
        {"", ""},
        {"Café 日本語", "Café 日本語"},
        {std::string("bad \xff byte"), "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeBodyText(c.input), c.expected) << c.input;
}

// Unlike body text, a note keeps "[[...]]" as a working link; only the bracket after "!" is
// escaped, which stops the embed.
TEST(NoteTextSanitizer, NotesKeepWikiLinksAndLineStructure) {
    const std::vector<Case> lines{
        {"See [[Project X]]", "See [[Project X]]"},
        {"![[diagram]]", "!\\[[diagram]]"},
        {"<i>x</i> <!-- c -->", "\\<i>x\\</i> \\<!\\-- c --\\>"},
        {"ends with CR\r", "ends with CR "},
    };
    for (const auto& c : lines)
        EXPECT_EQ(sanitizeNotesLine(c.input), c.expected) << c.input;

    // Lines split at "\n" alone, so the "\r" of a Windows break is left at the line's end and
    // becomes a space; the blank line here turns into one space.
    EXPECT_EQ(sanitizeNotesText("one\r\ntwo\r\n\r\nthree"), "one \ntwo \n \nthree");
    EXPECT_EQ(sanitizeNotesText("\n\nmiddle\n\n\n"), "\n\nmiddle\n\n\n");
    EXPECT_EQ(sanitizeNotesText("a <b>\n![[x]] [[y]]"), "a \\<b>\n!\\[[x]] [[y]]");
}

// A key counts only at column zero, starting with a letter and with a space or tab after its
// colon. Hence "title: x" is escaped, but "title:value" and "2key: v" are not.
TEST(NoteTextSanitizer, SummaryLinesThatLookLikeFrontMatterGetABackslash) {
    const std::vector<Case> cases{
        {"---  ", "\\---  "},
        {"---", "\\---"},
        {"...\t", "\\...\t"},
        {"title:value", "title:value"},
        {"title: x", "\\title: x"},
        {"Owner: Sam", "\\Owner: Sam"},
        {"key_2-x:\tv", "\\key_2-x:\tv"},
        {"  ---", "  ---"},
        {"  key: v", "  key: v"},
        {"2key: v", "2key: v"},
        {"----", "----"},
        {"- item: x", "- item: x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(neutralizeFrontmatterLine(c.input), c.expected) << c.input;

    // Each line gets both the body escapes and the front matter check, while line breaks stay.
    // Wiki links are broken here, unlike in notes.
    EXPECT_EQ(sanitizeSummaryMarkdown("Intro <b>\n- see [[b]]\n---\nStatus: done\n\n## Sub"),
              "Intro \\<b>\n- see \\[\\[b]]\n\\---\n\\Status: done\n\n## Sub");
}

// Blank lines before the heading stay, and at most one empty line after it goes: "######
// Six\n\n\nBody" leaves "\nBody".
TEST(NoteTextSanitizer, LeadingSummaryHeadingIsStripped) {
    const std::vector<Case> cases{
        {"\n\n# Summary\n\nBody", "\n\nBody"},
        {"## Overview\nBody", "Body"},
        {"###### Six\n\n\nBody", "\nBody"},
        {"# Title\n \nBody", " \nBody"}, // only an empty line (no characters) goes with it
        {"#Summary\nBody", "#Summary\nBody"},
        {"####### Seven\nBody", "####### Seven\nBody"},
        {"# \nBody", "# \nBody"},
        {"Body\n# Heading", "Body\n# Heading"},
        {"  \n\t\n", "  \n\t\n"},
        {"", ""},
        {"\u00a0\n# T\nB", "\u00a0\nB"}, // a no-break space line is blank and stays
        {"# Only", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stripLeadingSummaryHeading(c.input), c.expected) << c.input;
}

// The explicit length 5 keeps the zero byte and the "x" after it, since a plain C string would end
// at the zero.
TEST(NoteTextSanitizer, YamlQuotedEscapesWhatStrictReadersRefuse) {
    const std::vector<Case> cases{
        {"", "\"\""},
        {"Weekly sync", "\"Weekly sync\""},
        {"a\tb\nc\rd\"e\\f", "\"a\\tb\\nc\\rd\\\"e\\\\f\""},
        {"\x1b[31m", "\"\\u001b[31m\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"del\x7f", "\"del\\u007f\""},
        {"c1\u0085\u009f", "\"c1\\u0085\\u009f\""},
        {"\ufffe\uffff", "\"\\ufffe\\uffff\""},
        {"é\u00a0\u2028", "\"é\u00a0\u2028\""},
        {std::string("\xc3("), "\"\xEF\xBF\xBD(\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(yamlQuoted(c.input), c.expected) << c.input;
}

TEST(NoteTextSanitizer, YamlQuotedReadsBackAsTheSameText) {
    // The escapes used are a subset of JSON's, so a JSON reader is an independent decoder.
    const std::vector<std::string> texts{"plain",
                                         "a: b # c",
                                         "quote \" and \\ back",
                                         "tab\there\nnew\rline",
                                         "\x01\x1f\x7f",
                                         "[x, {y}]",
                                         "'single' & *alias",
                                         "--- ... <!-- -->",
                                         "\u0085\u2028\ufeffé"};
    // Works only for valid UTF-8 texts: yamlQuoted replaces bad bytes, so those would not read
    // back equal.
    for (const auto& text : texts)
        EXPECT_EQ(nlohmann::json::parse(yamlQuoted(text)).get<std::string>(), text) << text;
}

// Reserved words count only as whole values, so "Nope" and "yes-no" stay plain while "no" and
// "Yes" are quoted.
TEST(NoteTextSanitizer, ScalarsArePlainOnlyWhenUnambiguous) {
    const std::vector<std::string> plain{
        "Me",     "Participants", "Team A", "Q3-review", "en",   "base.en", "large-v3", "Café",
        "日本語", "v1.2",         "a_b",    "1a",        "Nope", "yes-no",  "Ünïcode"};
    for (const auto& text : plain) {
        EXPECT_TRUE(isPlainSafeYAML(text)) << text;
        EXPECT_EQ(yamlScalar(text), text);
    }
    const std::vector<std::string> quoted{
        "",          "2024",  "1e5",   "NaN",  "Yes",  "Null",     "Sales & Ops",
        "trailing ", "no",    "ON",    "off",  "TRUE", "0x1A",     "inf",
        "Infinity",  "1.",    "-5",    ".5",   "a:b",  "a, b",     "[x]",
        "#tag",      " lead", "tab\t", "a\nb", "é!",   "1_000 x?", "\xff"};
    for (const auto& text : quoted) {
        EXPECT_FALSE(isPlainSafeYAML(text)) << text;
        EXPECT_EQ(yamlScalar(text), yamlQuoted(text)) << text;
    }
}

// Unquoted, "x, y" would read as two items and "true" as a boolean.
TEST(NoteTextSanitizer, YamlListQuotesOnlyItemsThatNeedIt) {
    EXPECT_EQ(yamlList({}), "[]");
    EXPECT_EQ(yamlList({"meeting"}), "[meeting]");
    EXPECT_EQ(yamlList({"voice", "audio"}), "[voice, audio]");
    EXPECT_EQ(yamlList({"a: b", "true", "x, y"}), "[\"a: b\", \"true\", \"x, y\"]");
}

TEST(NoteTextSanitizer, HugeAndHostileInputStaysOneLineWithoutDelimiters) {
    std::string hostile;
    for (int i = 0; i < 4000; ++i)
        hostile += "<!-- [[x]] ![y] \r\n --> \x01\xfe ";
    // Each round adds 26 bytes, 104,000 in total; the assertion stops the test if a shorter piece
    // makes the input small.
    ASSERT_GT(hostile.size(), 100'000u);
    const auto body = sanitizeBodyText(hostile);
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_EQ(body.find("<!--"), std::string::npos);
    EXPECT_EQ(body.find("-->"), std::string::npos);
    EXPECT_EQ(body.find("[["), std::string::npos);
    // Line breaks are not checked here because a summary keeps them.
    const auto summary = sanitizeSummaryMarkdown(hostile);
    EXPECT_EQ(summary.find("<!--"), std::string::npos);
    EXPECT_EQ(summary.find("-->"), std::string::npos);
    const auto quoted = yamlQuoted(hostile);
    EXPECT_EQ(quoted.find('\n'), std::string::npos);
    // Compared with the repaired text, as the invalid \xfe bytes are replaced before quoting.
    EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), UnicodeText::repaired(hostile));
}
