/*
 * Forwards commands to the attached text view, whose guarded pointer turns null when the view is
 * destroyed.
 */
#include "SorvelApp/MainWindow/MarkdownEditorCommands.hpp"

namespace sorvel {

void MarkdownEditorCommands::apply(MarkdownFormat format) {
    if (textView_)
        textView_->apply(format);
}

void MarkdownEditorCommands::undo() {
    // Composing is checked here because undo() is the base class's; apply() makes that check
    // itself.
    if (!textView_ || textView_->isComposing())
        return;
    textView_->setFocus(Qt::OtherFocusReason);
    textView_->undo();
}

void MarkdownEditorCommands::redo() {
    if (!textView_ || textView_->isComposing())
        return;
    textView_->setFocus(Qt::OtherFocusReason);
    textView_->redo();
}

} // namespace sorvel
