#pragma once

#include "SorvelApp/MainWindow/MarkdownEdit.hpp"
#include "SorvelApp/MainWindow/MarkdownFormat.hpp"
#include "SorvelApp/MainWindow/TextRange.hpp"

#include <QString>

namespace sorvel {

// Computes the one replacement that toggles a format on the lines a selection touches (heading,
// bullets, checklist) or wraps/unwraps the selection in "**" (bold). Changes nothing itself.
// Positions are UTF-16 code units; line terminators are LF, CR, CRLF (one), U+0085, U+2028 and
// U+2029. Pure; any thread.
class MarkdownFormatting {
public:
    MarkdownFormatting() = delete;

    static MarkdownEdit edit(MarkdownFormat format, const QString& text, TextRange selection);

    // A range inside `text` that cuts no grapheme: a `notFound` location becomes the end of the
    // text, a negative one 0; a non-empty range is widened to whole graphemes, a caret is not.
    static TextRange safeRange(TextRange range, const QString& text);
};

} // namespace sorvel
