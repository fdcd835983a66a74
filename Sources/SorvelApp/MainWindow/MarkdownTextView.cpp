#include "SorvelApp/MainWindow/MarkdownTextView.hpp"

#include "SorvelApp/MainWindow/MarkdownFormatting.hpp"

#include <QMimeData>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace sorvel {
namespace {

TextRange selectionOf(const QTextCursor& cursor) {
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void select(QTextCursor& cursor, TextRange range) {
    cursor.setPosition(range.location);
    cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
}

} // namespace

MarkdownTextView::MarkdownTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("meetingNotesTextView"));
    setAccessibleName(QStringLiteral("Meeting notes"));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(true);
    QFont notesFont = font();
    notesFont.setPointSizeF(14);
    setFont(notesFont);
    document()->setDocumentMargin(12);
    setMinimumHeight(260);
    viewport()->setAutoFillBackground(false);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT rawTextEdited(rawText()); });
}

QString MarkdownTextView::rawText() const {
    // toPlainText() turns non-breaking spaces into spaces; the raw text keeps them.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

bool MarkdownTextView::isComposing() const {
    const QTextLayout* layout = textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

void MarkdownTextView::apply(MarkdownFormat format) {
    if (isReadOnly() || isComposing())
        return;
    const MarkdownEdit edit =
        MarkdownFormatting::edit(format, rawText(), selectionOf(textCursor()));
    if (window())
        setFocus(Qt::OtherFocusReason);
    QTextCursor cursor(document());
    select(cursor, edit.range);
    // One edit block is one undo step. The document merges an insertion into the previous
    // undo step only while it is marked modified, so clearing the mark on both sides keeps the
    // typing around the command in steps of their own (nothing else reads the mark).
    document()->setModified(false);
    cursor.beginEditBlock();
    cursor.insertText(edit.replacement);
    cursor.endEditBlock();
    document()->setModified(false);
    QTextCursor shown(document());
    select(shown, edit.selection);
    setTextCursor(shown);
    ensureCursorVisible();
}

void MarkdownTextView::synchronize(const QString& text) {
    if (isComposing() || rawText() == text)
        return;
    const TextRange previous = selectionOf(textCursor());
    {
        const QSignalBlocker quiet(this);
        setPlainText(text); // also empties the undo history
    }
    QTextCursor cursor(document());
    select(cursor, MarkdownFormatting::safeRange(previous, rawText()));
    setTextCursor(cursor);
}

void MarkdownTextView::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText())
        return;
    textCursor().insertText(source->text());
    ensureCursorVisible();
}

} // namespace sorvel
