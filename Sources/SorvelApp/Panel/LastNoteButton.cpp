#include "SorvelApp/Panel/LastNoteButton.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QLayout>

#include <algorithm>

namespace sorvel {

namespace {

// Room either side of the text: rounding of the glyph advances must never clip a pixel.
constexpr int sideRoom = 2;

const QString ellipsis = QString(QChar(0x2026));

} // namespace

LastNoteButton::LastNoteButton(QWidget* parent) : QPushButton(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void LastNoteButton::setNote(const QString& label, const QString& title) {
    if (label == label_ && title == title_)
        return;
    label_ = label;
    title_ = title;
    setToolTip(fullText());
    setAccessibleName(fullText());
    fitText();
    updateGeometry();
    // The row gives the button its new width now, so the text is fitted to it before anyone
    // looks, not after the next layout pass.
    if (QWidget* row = parentWidget(); row && row->layout())
        row->layout()->activate();
}

int LastNoteButton::widthFor(const QString& text) const {
    return fontMetrics().horizontalAdvance(text) + 2 * sideRoom;
}

QSize LastNoteButton::sizeHint() const {
    ensurePolished();
    // Measured as fitText measures it, label and title apart: the whole string can come out a
    // pixel narrower, which would shorten a title that fits.
    const int width = widthFor(label_) + fontMetrics().horizontalAdvance(title_) + 1;
    return {width, QPushButton::sizeHint().height()};
}

QSize LastNoteButton::minimumSizeHint() const {
    ensurePolished();
    return {widthFor(label_ + ellipsis), QPushButton::minimumSizeHint().height()};
}

void LastNoteButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    fitText();
}

void LastNoteButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        fitText();
        updateGeometry();
    }
}

void LastNoteButton::fitText() {
    const QFontMetrics metrics = fontMetrics();
    const int room = std::max(0, width() - 2 * sideRoom - metrics.horizontalAdvance(label_));
    QString title = metrics.elidedText(title_, Qt::ElideMiddle, room);
    if (title.isEmpty() && !title_.isEmpty())
        title = ellipsis;
    const QString shown = label_ + title;
    if (shown != text())
        setText(shown);
}

} // namespace sorvel
