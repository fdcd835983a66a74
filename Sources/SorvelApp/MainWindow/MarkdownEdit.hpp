#pragma once

#include "SorvelApp/MainWindow/TextRange.hpp"

#include <QString>

namespace sorvel {

// One replacement that applies or removes a format, and the selection to show afterwards.
struct MarkdownEdit {
    TextRange range;     // of the text before the edit
    QString replacement; // replaces `range`
    TextRange selection; // of the text after the edit

    friend bool operator==(const MarkdownEdit&, const MarkdownEdit&) = default;
};

} // namespace sorvel
