/*
 * Paints the indicator's rounded, tinted shape and, on top of it, either a dot with a fixed text
 * or the wrapped notice. The mode and text are fixed at construction, so a change of content needs
 * a new widget.
 */
#include "SorvelApp/Feedback/ListeningIndicatorContent.hpp"

#include "SorvelApp/Support/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace sorvel {

ListeningIndicatorContent::ListeningIndicatorContent(bool isPill, const QString& noticeText,
                                                     QWidget* parent)
    : QWidget(parent), isPill_(isPill),
      text_(isPill ? QStringLiteral("Listening\u2026") : noticeText) {
    setObjectName(isPill ? QStringLiteral("listeningPill") : QStringLiteral("listeningNotice"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ListeningIndicatorContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel border, centred on the path, stays inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, 12, 12);
    // No blur material here: the glass tint alone, at the same strength.
    QColor tint = Theme::panelGlassTint().color();
    tint.setAlphaF(0.55F);
    painter.fillPath(path, tint);
    painter.setPen(QPen(Theme::panelBorder().color(), 1));
    painter.drawPath(path);

    QFont textFont = font();
    textFont.setWeight(QFont::Medium);
    painter.setPen(Theme::panelText().color());
    if (isPill_) {
        textFont.setPixelSize(13);
        painter.setFont(textFont);
        const int textWidth = painter.fontMetrics().horizontalAdvance(text_);
        // Dot, gap and text are centred as one row: in a width of 160 with 70-pixel text the row
        // is 86, the dot starts at 37 and the text at 53.
        const int rowWidth = 8 + 8 + textWidth;
        const qreal left = (width() - rowWidth) / 2.0;
        const qreal middle = height() / 2.0;
        painter.setBrush(Theme::accent().color());
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(left, middle - 4, 8, 8));
        painter.setPen(Theme::panelText().color());
        painter.drawText(QRectF(left + 16, 0, textWidth + 1, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text_);
    } else {
        textFont.setPixelSize(12);
        painter.setFont(textFont);
        // These margins and the 12-pixel medium font match the measurement in
        // ListeningIndicatorPanel::showContent; change them together.
        const QRectF textArea = QRectF(rect()).adjusted(16, 12, -16, -12);
        painter.drawText(textArea, Qt::AlignCenter | Qt::TextWordWrap, text_);
    }
}

} // namespace sorvel
