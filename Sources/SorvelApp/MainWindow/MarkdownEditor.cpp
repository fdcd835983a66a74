/*
 * Fills a text view from the binding, writes user edits back to it, and brings outside values in
 * through refresh().
 */
#include "SorvelApp/MainWindow/MarkdownEditor.hpp"

#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace sorvel {

MarkdownEditor::MarkdownEditor(Binding binding, MarkdownEditorCommands* commands, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), commands_(commands),
      textView_(new MarkdownTextView(this)) {
    setObjectName(QStringLiteral("meetingNotesEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(textView_);
    {
        // Blocking textChanged keeps the first fill from going out as rawTextEdited, which stands
        // for user edits.
        const QSignalBlocker quiet(textView_);
        textView_->setPlainText(binding_.text());
    }
    connect(textView_, &MarkdownTextView::rawTextEdited, this, [this](const QString& text) {
        if (binding_.text() != text)
            binding_.setText(text);
    });
    if (commands_)
        commands_->setTextView(textView_);
}

void MarkdownEditor::refresh() {
    // Attaches again first, so the commands return to this view if another was set meanwhile.
    if (commands_)
        commands_->setTextView(textView_);
    textView_->synchronize(binding_.text());
}

} // namespace sorvel
