#pragma once

#include <QPushButton>
#include <QString>

namespace sorvel {

// The footer's "Last note: <title>" button. The label is always shown whole; only the title is
// shortened (in the middle, so its start and its date-like end stay) to the width the button
// actually gets, which follows the footer's other buttons. It never asks for less than the label
// and an ellipsis, and never for more than the whole text. GUI thread only.
class LastNoteButton final : public QPushButton {
    Q_OBJECT
public:
    explicit LastNoteButton(QWidget* parent = nullptr);

    void setNote(const QString& label, const QString& title);
    // The label and the whole title, as the tooltip and accessible name give them.
    QString fullText() const { return label_ + title_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int widthFor(const QString& text) const;
    void fitText();

    QString label_;
    QString title_;
};

} // namespace sorvel
