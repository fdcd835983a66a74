/*
 * Draws a one-line label whose text is cut to the current width at paint time, while the label
 * itself keeps the full string.
 */
#include "SorvelApp/MainWindow/ElidedLabel.hpp"

#include <QPainter>
#include <QStyle>

namespace sorvel {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setToolTip(text);
    // The size hint stays the whole text's width, so the label takes it when there is room.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// With a contents width of 200 and a margin of 4, the text gets 192.
QString ElidedLabel::shownText() const {
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

// Only the width is replaced; the height stays QLabel's own.
QSize ElidedLabel::minimumSizeHint() const {
    QSize least = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    least.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + margins.left() +
                   margins.right() + 2 * margin());
    return least;
}

// QLabel's own painting is not called, since it would draw the uncut text.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shownText(), foregroundRole());
}

} // namespace sorvel
