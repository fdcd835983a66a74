#pragma once

#include "SorvelApp/MainWindow/MarkdownFormat.hpp"
#include "SorvelApp/MainWindow/MarkdownTextView.hpp"

#include <QObject>
#include <QPointer>

namespace sorvel {

// What the Notes pane's toolbar calls: format, undo and redo on whichever text view the editor
// currently shows. Each does nothing without a text view; undo and redo also nothing while an
// input method is composing. GUI thread only.
class MarkdownEditorCommands : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setTextView(MarkdownTextView* textView) { textView_ = textView; }
    MarkdownTextView* textView() const { return textView_; }

    void apply(MarkdownFormat format);
    void undo();
    void redo();

private:
    QPointer<MarkdownTextView> textView_;
};

} // namespace sorvel
