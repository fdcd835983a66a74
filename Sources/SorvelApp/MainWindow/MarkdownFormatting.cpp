/*
 * Turns a format and a selection into one text replacement plus the selection to show afterwards.
 * edit() first clamps the selection with safeRange(); bold then works on the selected characters
 * alone, while the other formats widen it to whole lines. Each line's marker is found and either
 * removed or replaced, and the same list of changes moves the selection's two ends to their new
 * positions.
 */
#include "SorvelApp/MainWindow/MarkdownFormatting.hpp"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace sorvel {
namespace {

bool isTerminator(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

// Start of the line holding `position`; a position between CR and LF belongs to their line.
qsizetype lineStart(const QString& text, qsizetype position) {
    qsizetype q = position;
    // Without this step the loop would stop at once on the CR. In "a\r\nb", position 2 steps back
    // to 1 and the line starts at 0.
    if (q > 0 && q < text.size() && text[q] == u'\n' && text[q - 1] == u'\r')
        --q;
    while (q > 0 && !isTerminator(text[q - 1]))
        --q;
    return q;
}

struct LineEnd {
    qsizetype end;         // after the terminator
    qsizetype contentsEnd; // before it
};

// For "ab\r\ncd", positions 0 and 3 both give end 4 and contentsEnd 2. A last line without a
// terminator gives the text's size for both.
LineEnd lineEnd(const QString& text, qsizetype position) {
    qsizetype i = position;
    if (i > 0 && i < text.size() && text[i] == u'\n' && text[i - 1] == u'\r')
        return {i + 1, i - 1};
    while (i < text.size() && !isTerminator(text[i]))
        ++i;
    if (i == text.size())
        return {i, i};
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
        return {i + 2, i};
    return {i + 1, i};
}

// From the start of the first touched line to the end, terminator included, of the line holding
// the selection's last character (or its caret).
TextRange lineRange(const QString& text, TextRange range) {
    const qsizetype start = lineStart(text, range.location);
    // Uses the last selected character, not the end after it: selecting "a\n" in "a\nb" must not
    // touch the second line.
    const qsizetype last = range.length > 0 ? range.end() - 1 : range.location;
    const qsizetype end = last >= text.size() ? text.size() : lineEnd(text, last).end;
    return {start, end - start};
}

struct StructuralPrefix {
    qsizetype indentLength;
    QString marker;
};

StructuralPrefix structuralPrefix(const QString& line) {
    static const QRegularExpression indent(QStringLiteral("^[\\t ]*"));
    // The checklist alternative must come before the plain bullet, or "- [ ] a" would match only
    // "- " and leave the box in the text. Whitespace is required after the sign, so "#tag" has no
    // marker.
    static const QRegularExpression marker(QStringLiteral(
        "^(?:#{1,6}[\\t ]+|[-*+][\\t ]+\\[[ xX]\\][\\t ]+|[-*+][\\t ]+|[0-9]+[.)][\\t ]+)"));
    const qsizetype indentLength = indent.match(line).capturedLength();
    const auto found = marker.match(line.mid(indentLength));
    return {indentLength, found.hasMatch() ? found.captured() : QString()};
}

struct LineChange {
    qsizetype location; // in the block
    QString oldPrefix;
    QString desiredPrefix;
};

QString desiredPrefix(MarkdownFormat format, const QString& marker) {
    static const QRegularExpression checked(QStringLiteral("^[-*+][\\t ]+\\[[xX]\\]"));
    switch (format) {
    case MarkdownFormat::heading:
        return QStringLiteral("## ");
    case MarkdownFormat::bullets:
        return QStringLiteral("- ");
    case MarkdownFormat::checklist:
        // A checked item stays checked when its marker is rewritten: "* [X] " becomes "- [x] ".
        return checked.match(marker).hasMatch() ? QStringLiteral("- [x] ")
                                                : QStringLiteral("- [ ] ");
    case MarkdownFormat::bold:
        break;
    }
    return {};
}

// Stricter than structuralPrefix(): a marker with extra spaces, or a heading of another level,
// does not count, so "### " is first rewritten to "## " and only the next toggle removes it.
bool carriesFormat(MarkdownFormat format, const QString& marker) {
    static const QRegularExpression checklistItem(QStringLiteral("^[-*+] \\[[ xX]\\] $"));
    switch (format) {
    case MarkdownFormat::heading:
        return marker == QStringLiteral("## ");
    case MarkdownFormat::bullets:
        return marker == QStringLiteral("- ") || marker == QStringLiteral("* ") ||
               marker == QStringLiteral("+ ");
    case MarkdownFormat::checklist:
        return checklistItem.match(marker).hasMatch();
    case MarkdownFormat::bold:
        break;
    }
    return false;
}

struct AppliedChange {
    qsizetype from; // absolute, in the old text
    qsizetype oldLength;
    qsizetype newLength;
};

// Needs changes in ascending order, since shift sums those already passed. A position at or inside
// an old marker lands after the new one: with "- ab" becoming "## ab", position 1 maps to 3.
qsizetype mapPosition(qsizetype position, const std::vector<AppliedChange>& changes) {
    qsizetype shift = 0;
    for (const AppliedChange& change : changes) {
        if (position < change.from)
            return position + shift;
        if (position < change.from + change.oldLength)
            return change.from + shift + change.newLength;
        shift += change.newLength - change.oldLength;
    }
    return position + shift;
}

MarkdownEdit bold(const QString& text, TextRange selection) {
    const QString inner = text.mid(selection.location, selection.length);
    const QString stars = QStringLiteral("**");
    // Four characters are the minimum because in "***" the opening and closing stars would
    // overlap.
    if (selection.length >= 4 && inner.startsWith(stars) && inner.endsWith(stars)) {
        const QString unwrapped = inner.mid(2, inner.size() - 4);
        return {selection, unwrapped, {selection.location, unwrapped.size()}};
    }
    // Stars just outside the selection are removed too, so a second toggle undoes the first: in
    // "**ab**", selection {2, 2} replaces {0, 6} with "ab" and selects {0, 2}.
    if (selection.location >= 2 && text.size() >= selection.end() + 2 &&
        QStringView(text).mid(selection.location - 2, 2) == stars &&
        QStringView(text).mid(selection.end(), 2) == stars)
        return {{selection.location - 2, selection.length + 4},
                inner,
                {selection.location - 2, selection.length}};
    // A caret gives "****" with the caret in the middle.
    return {selection, stars + inner + stars, {selection.location + 2, selection.length}};
}

} // namespace

TextRange MarkdownFormatting::safeRange(TextRange range, const QString& text) {
    const qsizetype size = text.size();
    const qsizetype start = std::clamp<qsizetype>(
        range.location == TextRange::notFound ? size : range.location, 0, size);
    // Comparing with the room left avoids adding location and length, which could overflow; a
    // negative length ends up as a caret.
    const qsizetype length = std::min(size - start, range.length);
    if (length <= 0)
        return {start, 0};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    // The start moves back and the end forward: in "e" followed by a combining accent, {1, 1}
    // becomes {0, 2}.
    qsizetype from = start;
    graphemes.setPosition(from);
    if (!graphemes.isAtBoundary())
        from = std::max<qsizetype>(0, graphemes.toPreviousBoundary());
    qsizetype to = start + length;
    graphemes.setPosition(to);
    if (!graphemes.isAtBoundary()) {
        const qsizetype next = graphemes.toNextBoundary();
        to = next < 0 ? size : next;
    }
    return {from, to - from};
}

MarkdownEdit MarkdownFormatting::edit(MarkdownFormat format, const QString& text,
                                      TextRange selection) {
    const TextRange safe = safeRange(selection, text);
    if (format == MarkdownFormat::bold)
        return bold(text, safe);

    // The selection's own line range: a selection that ends on a line's last character still
    // formats that line.
    const TextRange range = lineRange(text, safe);
    const QString block = text.mid(range.location, range.length);

    std::vector<LineChange> lines;
    qsizetype position = 0;
    while (true) {
        const LineEnd ends = lineEnd(block, position);
        const auto prefix = structuralPrefix(block.mid(position, ends.contentsEnd - position));
        lines.push_back(
            {position + prefix.indentLength, prefix.marker, desiredPrefix(format, prefix.marker)});
        // The first test ends the loop on an empty block, which still yields one line and so can
        // receive a marker. The second keeps a final terminator from adding an empty extra line.
        if (ends.end <= position || ends.end >= block.size())
            break;
        position = ends.end;
    }

    // Removes only if every line carries the format: bullets turn "- a\n* b" into "a\nb", but "-
    // a\nb" into "- a\n- b". A blank line counts as not carrying it.
    const bool removing = std::all_of(lines.begin(), lines.end(), [&](const LineChange& line) {
        return carriesFormat(format, line.oldPrefix);
    });

    QString replacement = block;
    // Goes from last to first, because a replacement shifts everything after it and would make
    // later locations stale.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        replacement.replace(line->location, line->oldPrefix.size(),
                            removing ? QString() : line->desiredPrefix);

    std::vector<AppliedChange> changes;
    changes.reserve(lines.size());
    for (const LineChange& line : lines)
        changes.push_back({range.location + line.location, line.oldPrefix.size(),
                           removing ? 0 : line.desiredPrefix.size()});
    // Making "ab" a heading with {0, 2} selected maps the ends to 3 and 5, so the same letters
    // stay selected.
    const qsizetype newStart = mapPosition(safe.location, changes);
    const qsizetype newEnd = mapPosition(safe.end(), changes);
    return {range, replacement, {newStart, std::max<qsizetype>(0, newEnd - newStart)}};
}

} // namespace sorvel
