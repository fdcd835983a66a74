#pragma once

#include "SorvelApp/MainWindow/MarkdownEditorCommands.hpp"
#include "SorvelApp/MainWindow/MarkdownTextView.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace sorvel {

// The notes editor bound two ways to a text: user changes reach `setText` (only when they
// differ from its current value), outside values arrive through refresh(). Attaches its text
// view to `commands` when made and at every refresh. GUI thread only.
class MarkdownEditor : public QWidget {
    Q_OBJECT
public:
    struct Binding {
        std::function<QString()> text;
        std::function<void(const QString&)> setText;
    };

    MarkdownEditor(Binding binding, MarkdownEditorCommands* commands, QWidget* parent = nullptr);

    // Shows the binding's current value (see MarkdownTextView::synchronize).
    void refresh();
    MarkdownTextView* textView() const { return textView_; }

private:
    Binding binding_;
    QPointer<MarkdownEditorCommands> commands_;
    MarkdownTextView* textView_;
};

} // namespace sorvel
