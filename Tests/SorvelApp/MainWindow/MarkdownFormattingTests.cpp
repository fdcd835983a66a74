/*
 * Checks Markdown editing as plain values, without an editor: a format, a text and a selection go
 * in, and a range to replace, its replacement and a new selection come out. Positions count UTF-16
 * units; the range refers to the old text, the selection to the whole text after the edit. One
 * table drives edit() through line markers, line terminators and bold stars, and a second drives
 * safeRange() through selections that are out of bounds or cut a character. The last test ties the
 * strings of the formats to their order in the list of formats.
 */
#include "SorvelApp/MainWindow/MarkdownFormat.hpp"
#include "SorvelApp/MainWindow/MarkdownFormatting.hpp"

#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace sorvel {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// MarkdownEdit and outside the unnamed one. Without it a failing row would not print its edit in
// readable form.
void PrintTo(const MarkdownEdit& edit, std::ostream* out) {
    *out << "range (" << edit.range.location << ", " << edit.range.length << ") replacement '"
         << edit.replacement.toStdString() << "' selection (" << edit.selection.location << ", "
         << edit.selection.length << ")";
}

namespace {

struct EditCase {
    const char* name;
    MarkdownFormat format;
    QString text;
    // May be out of bounds on purpose: some rows pass a negative location or TextRange::notFound.
    TextRange selection;
    MarkdownEdit expected;
};

const QString lf = QStringLiteral("\n");

// The separator goes between the parts and not after the last, so "- a" and "- b" give 7 units
// with no terminator at the end.
QString lines(std::initializer_list<const char*> parts, const QString& separator = lf) {
    QStringList list;
    for (const char* part : parts)
        list.append(QString::fromUtf8(part));
    return list.join(separator);
}

TEST(MarkdownFormattingTest, EditsFollowTheFormatRules) {
    // Six UTF-16 units but three visible characters: "a" is unit 0, the thumb 1 and 2, its skin
    // tone 3 and 4, "b" 5.
    const QString emoji = QStringLiteral("a\U0001F44D\U0001F3FDb"); // a, thumbs up + tone, b
    // In "- a", "bc" one line lacks the marker, so the lines are made alike instead of toggled
    // off: the text grows from 6 to 8 units, and the selection starts after the first marker,
    // giving (2, 6). With CRLF, a caret at 2 stands between CR and LF and still belongs to the
    // first line, so the heading moves it by 3 to 5. For bold, an opening and a closing pair need
    // four stars; "***" has too few to unwrap and is wrapped into seven.
    const std::vector<EditCase> cases = {
        {"empty text heading", MarkdownFormat::heading, "", {0, 0}, {{0, 0}, "## ", {3, 0}}},
        {"caret at end bullets",
         MarkdownFormat::bullets,
         "Hello",
         {5, 0},
         {{0, 5}, "- Hello", {7, 0}}},
        {"all bulleted lines lose the marker",
         MarkdownFormat::bullets,
         lines({"- a", "- b"}),
         {0, 7},
         {{0, 7}, lines({"a", "b"}), {0, 3}}},
        {"mixed lines all get the marker",
         MarkdownFormat::bullets,
         lines({"- a", "bc"}),
         {0, 6},
         {{0, 6}, lines({"- a", "- bc"}), {2, 6}}},
        {"heading toggles off",
         MarkdownFormat::heading,
         "## Title",
         {0, 0},
         {{0, 8}, "Title", {0, 0}}},
        {"level three heading becomes level two",
         MarkdownFormat::heading,
         "### Title",
         {0, 0},
         {{0, 9}, "## Title", {3, 0}}},
        {"hash without space is text",
         MarkdownFormat::heading,
         "#Title",
         {0, 0},
         {{0, 6}, "## #Title", {3, 0}}},
        {"checked item toggles off",
         MarkdownFormat::checklist,
         "- [x] done",
         {0, 0},
         {{0, 10}, "done", {0, 0}}},
        {"bullet becomes unchecked item",
         MarkdownFormat::checklist,
         "- item",
         {0, 0},
         {{0, 6}, "- [ ] item", {6, 0}}},
        {"loose checked item is normalised",
         MarkdownFormat::checklist,
         "* [X]  thing",
         {0, 0},
         {{0, 12}, "- [x] thing", {6, 0}}},
        {"indent stays, marker goes",
         MarkdownFormat::bullets,
         "  - a",
         {0, 5},
         {{0, 5}, "  a", {0, 3}}},
        {"numbered dot becomes bullet",
         MarkdownFormat::bullets,
         "1. a",
         {4, 0},
         {{0, 4}, "- a", {3, 0}}},
        {"numbered parenthesis becomes bullet",
         MarkdownFormat::bullets,
         "1) a",
         {4, 0},
         {{0, 4}, "- a", {3, 0}}},
        {"empty middle line gets the marker",
         MarkdownFormat::bullets,
         lines({"a", "", "bc"}),
         {0, 5},
         {{0, 5}, lines({"- a", "- ", "- bc"}), {2, 9}}},
        // The selection's own line range: the last line holding only one selected character
        // is formatted too.
        {"last line with one selected character",
         MarkdownFormat::bullets,
         lines({"abc", "d"}),
         {0, 5},
         {{0, 5}, lines({"- abc", "- d"}), {2, 7}}},
        {"first line with its terminator",
         MarkdownFormat::bullets,
         "a\nb\n",
         {0, 2},
         {{0, 2}, "- a\n", {2, 2}}},
        {"everything, no line after the last terminator",
         MarkdownFormat::bullets,
         "a\nb\n",
         {0, 4},
         {{0, 4}, "- a\n- b\n", {2, 6}}},
        {"caret after the last terminator",
         MarkdownFormat::heading,
         "a\nb\n",
         {4, 0},
         {{4, 0}, "## ", {7, 0}}},
        {"caret inside a replaced marker",
         MarkdownFormat::heading,
         "### x",
         {1, 0},
         {{0, 5}, "## x", {3, 0}}},
        {"CRLF is one terminator",
         MarkdownFormat::bullets,
         "a\r\nb",
         {0, 4},
         {{0, 4}, "- a\r\n- b", {2, 6}}},
        {"CRLF caret on the LF belongs to the first line",
         MarkdownFormat::heading,
         "a\r\nb",
         {2, 0},
         {{0, 3}, "## a\r\n", {5, 0}}},
        {"U+2028 separates lines",
         MarkdownFormat::bullets,
         QStringLiteral("a\u2028b"),
         {0, 3},
         {{0, 3}, QStringLiteral("- a\u2028- b"), {2, 5}}},
        {"U+0085 separates lines",
         MarkdownFormat::heading,
         QStringLiteral("a\u0085b"),
         {2, 0},
         {{2, 1}, "## b", {5, 0}}},
        {"CR alone separates lines",
         MarkdownFormat::heading,
         "a\rb",
         {2, 0},
         {{2, 1}, "## b", {5, 0}}},
        {"not found is the caret at the end",
         MarkdownFormat::heading,
         "ab\ncd",
         {TextRange::notFound, 3},
         {{3, 2}, "## cd", {8, 0}}},
        {"negative location is 0",
         MarkdownFormat::heading,
         "ab",
         {-5, 1},
         {{0, 2}, "## ab", {3, 1}}},
        {"bold wraps", MarkdownFormat::bold, "word", {0, 4}, {{0, 4}, "**word**", {2, 4}}},
        {"bold unwraps around", MarkdownFormat::bold, "**word**", {2, 4}, {{0, 8}, "word", {0, 4}}},
        {"bold unwraps inside", MarkdownFormat::bold, "**word**", {0, 8}, {{0, 8}, "word", {0, 4}}},
        {"bold caret inserts four stars",
         MarkdownFormat::bold,
         "abc",
         {3, 0},
         {{3, 0}, "****", {5, 0}}},
        {"bold caret between stars removes them",
         MarkdownFormat::bold,
         "abc****",
         {5, 0},
         {{3, 4}, "", {3, 0}}},
        {"three stars never unwrap from inside",
         MarkdownFormat::bold,
         "***",
         {0, 3},
         {{0, 3}, "*******", {2, 3}}},
        {"bold selection cutting an emoji is widened",
         MarkdownFormat::bold,
         emoji,
         {1, 2},
         {{1, 4}, QStringLiteral("**\U0001F44D\U0001F3FD**"), {3, 4}}},
    };
    // The rows share this one expectation, so the name is what tells which of them failed.
    for (const EditCase& c : cases)
        EXPECT_EQ(MarkdownFormatting::edit(c.format, c.text, c.selection), c.expected) << c.name;
}

// A start inside a character moves back and an end inside one moves forward. In "cut start", unit
// 2 is the second half of the thumb, so (2, 3) becomes (1, 4); in "cut end", the end at 2 moves to
// 5. An empty range stays a caret even there. A negative location becomes 0 with its length kept,
// so (-3, 1) gives (0, 1), and a location past the end gives the caret at 6.
TEST(MarkdownFormattingTest, SafeRangeClampsAndKeepsGraphemesWhole) {
    const QString emoji = QStringLiteral("a\U0001F44D\U0001F3FDb");
    struct Case {
        const char* name;
        TextRange given;
        TextRange expected;
    };
    const std::vector<Case> cases = {
        {"inside", {1, 4}, {1, 4}},
        {"cut start", {2, 3}, {1, 4}},
        {"cut end", {0, 2}, {0, 5}},
        {"caret inside is not widened", {2, 0}, {2, 0}},
        {"too long", {4, 100}, {1, 5}},
        {"past the end", {40, 2}, {6, 0}},
        {"not found", {TextRange::notFound, 2}, {6, 0}},
        {"negative", {-3, 1}, {0, 1}},
        {"negative length", {2, -1}, {2, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownFormatting::safeRange(c.given, emoji), c.expected) << c.name;
}

TEST(MarkdownFormattingTest, FormatsHaveRawValuesLabelsAndSymbols) {
    // A fatal check, because the loop below indexes the list by the rows of the table.
    ASSERT_EQ(allMarkdownFormats.size(), 4u);
    // The rows stand in the order of allMarkdownFormats, so reordering the formats fails here too.
    const std::vector<std::array<const char*, 3>> expected = {
        {"heading", "Heading", "textformat.size"},
        {"bullets", "Bullet list", "list.bullet"},
        {"checklist", "Checklist", "checklist"},
        {"bold", "Bold", "bold"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MarkdownFormat format = allMarkdownFormats[i];
        EXPECT_EQ(rawValue(format), QString::fromUtf8(expected[i][0]));
        EXPECT_EQ(label(format), QString::fromUtf8(expected[i][1]));
        EXPECT_EQ(symbol(format), QString::fromUtf8(expected[i][2]));
        EXPECT_EQ(markdownFormatFromRawValue(rawValue(format)), format);
    }
    // Raw values are matched by case: "Heading" is the label, "heading" the raw value.
    EXPECT_EQ(markdownFormatFromRawValue(QStringLiteral("Heading")), std::nullopt);
}

} // namespace
} // namespace sorvel
