// The notes editor driven offscreen: undo steps, outside values, input-method composition and
// paste.
#include "SorvelApp/MainWindow/MarkdownEditor.hpp"
#include "SorvelApp/MainWindow/MarkdownEditorCommands.hpp"
#include "SorvelApp/MainWindow/MarkdownTextView.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

namespace sorvel {
namespace {

// The editor reads and writes `bound` through its binding, so a test plays the outside owner by
// assigning `bound` and calling refresh(). That path does not pass through setText, which is why
// `writes` tells an edit made in the view from a value that came from outside.
class MarkdownEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor = std::make_unique<MarkdownEditor>(
            MarkdownEditor::Binding{.text = [this] { return bound; },
                                    .setText =
                                        [this](const QString& text) {
                                            bound = text;
                                            ++writes;
                                        }},
            &commands);
        editor->resize(400, 300);
        editor->show();
        view = editor->textView();
        view->setFocus();
    }

    // The event carries a preedit and no commit string, so the document's own text stays as it was
    // while the composition runs. An empty preedit ends the composition. sendEvent delivers at
    // once, so the state can be checked on the next line.
    void startComposing(const QString& preedit) {
        QInputMethodEvent event(preedit, {});
        QCoreApplication::sendEvent(view, &event);
    }

    QString bound;
    int writes = 0;
    MarkdownEditorCommands commands;
    // Declared after `commands`, whose address it was given, so that it is destroyed first.
    std::unique_ptr<MarkdownEditor> editor;
    MarkdownTextView* view = nullptr;
};

TEST_F(MarkdownEditorTest, IsSetUpForPlainNotes) {
    EXPECT_EQ(view->accessibleName(), QStringLiteral("Meeting notes"));
    EXPECT_EQ(view->font().pointSizeF(), 14);
    EXPECT_EQ(view->document()->documentMargin(), 12);
    EXPECT_GE(view->minimumHeight(), 260);
    EXPECT_EQ(commands.textView(), view);
}

// The format must close the typing step before it and open a new one after it. Otherwise "abc",
// "## " and "de" would merge, and one undo would take away more than the last action.
TEST_F(MarkdownEditorTest, TypingFormatTypingAreThreeUndoSteps) {
    QTest::keyClicks(view, QStringLiteral("abc"));
    commands.apply(MarkdownFormat::heading);
    QTest::keyClicks(view, QStringLiteral("de"));
    EXPECT_EQ(bound, QStringLiteral("## abcde"));

    commands.undo();
    EXPECT_EQ(bound, QStringLiteral("## abc"));
    commands.undo();
    EXPECT_EQ(bound, QStringLiteral("abc"));
    commands.undo();
    EXPECT_EQ(bound, QString());
    commands.redo();
    EXPECT_EQ(bound, QStringLiteral("abc"));
}

TEST_F(MarkdownEditorTest, FormatSelectsItsResult) {
    QTest::keyClicks(view, QStringLiteral("word"));
    view->selectAll();
    commands.apply(MarkdownFormat::bold);
    EXPECT_EQ(bound, QStringLiteral("**word**"));
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("word"));
}

// The old selection 2 to 4 still fits the five characters of "HELLO" and stays. In "H" both ends
// lie past the text, so the caret is clamped to 1.
TEST_F(MarkdownEditorTest, OutsideValueReplacesTextKeepsSelectionAndClearsUndo) {
    QTest::keyClicks(view, QStringLiteral("hello world"));
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(2);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    const int writesBefore = writes;

    bound = QStringLiteral("HELLO");
    editor->refresh();
    EXPECT_EQ(view->rawText(), QStringLiteral("HELLO"));
    EXPECT_EQ(writes, writesBefore) << "an outside value was written back";
    EXPECT_EQ(view->textCursor().selectionStart(), 2);
    EXPECT_EQ(view->textCursor().selectionEnd(), 4);
    EXPECT_FALSE(view->document()->isUndoAvailable());

    bound = QStringLiteral("H");
    editor->refresh();
    EXPECT_EQ(view->textCursor().position(), 1);
}

// Refreshing with the text already shown must not replace the document, because a replacement
// empties the undo stack.
TEST_F(MarkdownEditorTest, EqualOutsideValueKeepsUndo) {
    QTest::keyClicks(view, QStringLiteral("same"));
    editor->refresh();
    EXPECT_TRUE(view->document()->isUndoAvailable());
}

// While "ka" is being composed, the document holds just "ab", and a format, an undo or a new value
// must leave it so.
TEST_F(MarkdownEditorTest, CompositionBlocksFormatUndoRedoAndOutsideValues) {
    QTest::keyClicks(view, QStringLiteral("ab"));
    startComposing(QStringLiteral("ka"));
    ASSERT_TRUE(view->isComposing());

    commands.apply(MarkdownFormat::heading);
    EXPECT_EQ(view->rawText(), QStringLiteral("ab"));
    commands.undo();
    EXPECT_EQ(view->rawText(), QStringLiteral("ab"));
    bound = QStringLiteral("outside");
    editor->refresh();
    EXPECT_EQ(view->rawText(), QStringLiteral("ab"));

    startComposing(QString());
    ASSERT_FALSE(view->isComposing());
    // The result is "## ab" and not "## outside": the value refused during the composition is not
    // applied late.
    commands.apply(MarkdownFormat::heading);
    EXPECT_EQ(view->rawText(), QStringLiteral("## ab"));
}

TEST_F(MarkdownEditorTest, RichPasteInsertsPlainText) {
    auto* rich = new QMimeData;
    rich->setHtml(QStringLiteral("<b>bold</b> <i>text</i>"));
    rich->setText(QStringLiteral("bold text"));
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(rich);
    view->paste();
    EXPECT_EQ(bound, QStringLiteral("bold text"));
    // The plain text would be equal even if the bold and italic had been kept, so the document's
    // HTML is searched for the formats themselves.
    const QString html = view->document()->toHtml();
    EXPECT_FALSE(html.contains(QStringLiteral("font-weight:700"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("font-style:italic"))) << html.toStdString();
}

// QTextDocument::toPlainText() turns a non-breaking space into an ordinary one, so the bound value
// cannot simply be taken from it.
TEST_F(MarkdownEditorTest, RawTextKeepsNonBreakingSpacesAndLineFeeds) {
    QTest::keyClicks(view, QStringLiteral("a\u00A0b"));
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClicks(view, QStringLiteral("c"));
    EXPECT_EQ(bound, QStringLiteral("a\u00A0b\nc"));
}

TEST(MarkdownEditorCommandsTest, DoNothingWithoutATextView) {
    MarkdownEditorCommands commands;
    commands.apply(MarkdownFormat::bold);
    commands.undo();
    commands.redo();
    {
        MarkdownTextView view;
        commands.setTextView(&view);
    }
    // The view died at the end of the block, and `commands` must have let go of it, or the next
    // apply() would use a destroyed widget.
    EXPECT_EQ(commands.textView(), nullptr);
    commands.apply(MarkdownFormat::bold);
}

} // namespace
} // namespace sorvel
