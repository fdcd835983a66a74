#pragma once

#include "SorvelApp/MainWindow/MarkdownFormat.hpp"

#include <QPlainTextEdit>
#include <QString>

namespace sorvel {

// The plain-text view of the notes editor: 14 pt system font, 12 pt margins, at least 260 pt
// high, accessible name "Meeting notes"; pastes plain text only. Its undo history is its
// document's. GUI thread only.
class MarkdownTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MarkdownTextView(QWidget* parent = nullptr);

    // The text as typed: paragraph breaks as LF, every other character (NBSP included) kept.
    QString rawText() const;
    // True while an input method is composing (a preedit is shown).
    bool isComposing() const;

    // Applies a format to the selection as one undo step, then selects and shows the result.
    // Nothing when read-only or composing.
    void apply(MarkdownFormat format);
    // Shows an outside value: nothing when equal or composing; otherwise replaces the text
    // without a change signal, empties the undo history and keeps the selection where it fits.
    void synchronize(const QString& text);

Q_SIGNALS:
    // After every change of the document by the user (typing, paste, format, undo, redo).
    void rawTextEdited(const QString& text);

protected:
    void insertFromMimeData(const QMimeData* source) override;
};

} // namespace sorvel
