/*
 * Paints the capsule and the optional dot first, then lets QLabel draw the text on top. The
 * setters store what paintEvent needs and request a repaint.
 */
#include "SorvelApp/MainWindow/CapsuleLabel.hpp"

#include <QPainter>

namespace sorvel {

CapsuleLabel::CapsuleLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleLabel::setCapsuleColors(std::optional<QColor> fill, QColor stroke) {
    fill_ = std::move(fill);
    stroke_ = std::move(stroke);
    update();
}

void CapsuleLabel::setLeadingDot(std::optional<QColor> color, int inset) {
    constexpr int dotSize = 6;
    constexpr int spacing = 6;
    QMargins margins = contentsMargins();
    // With an inset of 10 the dot covers 10 to 16 and the text starts at 10 + 6 + 6 = 22; without
    // a dot the margin falls back to 10.
    margins.setLeft(color ? inset + dotSize + spacing : inset);
    dot_ = std::move(color);
    dotInset_ = inset;
    setContentsMargins(margins);
    update();
}

void CapsuleLabel::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before QLabel opens its own, as a widget allows one
        // active painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The stroke lies inside the edge: inset by half its width.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = shape.height() / 2;
        painter.setPen(QPen(stroke_, 1.0));
        painter.setBrush(fill_ ? QBrush(*fill_) : QBrush(Qt::NoBrush));
        painter.drawRoundedRect(shape, radius, radius);
        if (dot_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*dot_);
            painter.drawEllipse(QRectF(dotInset_, height() / 2.0 - 3, 6, 6));
        }
    }
    QLabel::paintEvent(event);
}

} // namespace sorvel
