/*
 * Turns a symbol name into a picture for a label. pixmap() first translates the name to an icon
 * theme name and uses that icon if the theme has it; otherwise it paints the symbol on a
 * transparent square. apply() puts the result on a label and records the name there. The tint
 * affects only painted symbols, as a theme icon keeps its own colours.
 */
#include "SorvelApp/Onboarding/SymbolIcon.hpp"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <map>

namespace sorvel::SymbolIcon {
namespace {

// Names outside this table give an empty string, which sends pixmap() straight to the drawing
// code. The map is built once, on the first call.
QString themeName(const QString& name) {
    static const std::map<QString, QString> names{
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("accessibility"), QStringLiteral("preferences-desktop-accessibility")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
        {QStringLiteral("bell"), QStringLiteral("preferences-system-notifications")},
    };
    const auto found = names.find(name);
    return found == names.end() ? QString() : found->second;
}

// Hand-drawn stand-ins: the status and switch symbols always, the others when the theme lacks
// them (a ring with the symbol's initial, enough to tell the cards apart).
void drawFallback(QPainter& painter, const QString& name, int size, const QColor& tint) {
    // The inset leaves room for the pen, which is centred on the edge and reaches 0.75 beyond it.
    // At size 20 the box runs from 1.5 to 18.5 and the ink from 0.75 to 19.25.
    const QRectF box(1.5, 1.5, size - 3.0, size - 3.0);
    painter.setPen(QPen(tint, 1.5));
    if (name == QLatin1String("checkmark.circle.fill")) {
        painter.setBrush(tint);
        painter.drawEllipse(box);
        QPainterPath tick;
        tick.moveTo(size * 0.28, size * 0.52);
        tick.lineTo(size * 0.44, size * 0.68);
        tick.lineTo(size * 0.72, size * 0.34);
        painter.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawPath() would otherwise fill the open tick as if its ends were joined.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    } else if (name == QLatin1String("circle")) {
        painter.drawEllipse(box);
    } else if (name == QLatin1String("switch.2")) {
        const QRectF track(1, size * 0.25, size - 2.0, size * 0.5);
        painter.setBrush(tint);
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        // The knob leaves 1.5 above, below and to its right. At size 20 the track is 10 high and
        // ends at x = 19, so the knob is 7 wide and spans 10.5 to 17.5.
        const double knob = track.height() - 3;
        painter.drawEllipse(QRectF(track.right() - knob - 1.5, track.top() + 1.5, knob, knob));
    } else if (name == QLatin1String("checklist")) {
        // Three ticked lines.
        painter.setPen(QPen(tint, std::max(1.0, size / 12.0), Qt::SolidLine, Qt::RoundCap));
        for (int line = 0; line < 3; ++line) {
            // Rows sit at a quarter, half and three quarters of the height: 5, 10 and 15 at size
            // 20.
            const double y = size * (0.25 + 0.25 * line);
            painter.drawLine(QPointF(size * 0.1, y), QPointF(size * 0.18, y + size * 0.07));
            painter.drawLine(QPointF(size * 0.18, y + size * 0.07),
                             QPointF(size * 0.3, y - size * 0.08));
            painter.drawLine(QPointF(size * 0.42, y), QPointF(size * 0.9, y));
        }
    } else {
        painter.drawEllipse(box);
        QFont font = painter.font();
        // Half the size, but at least 6 pixels: size 20 gives 10, while size 10 would give 5 and
        // is raised to 6.
        font.setPixelSize(std::max(6, size / 2));
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(box, Qt::AlignCenter, name.left(1).toUpper());
    }
}

} // namespace

QPixmap pixmap(const QString& name, int size, const QColor& tint) {
    const QString theme = themeName(name);
    if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
        return QIcon::fromTheme(theme).pixmap(size, size);
    QPixmap picture(size, size);
    // A new pixmap has undefined contents, so it must be cleared before painting.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    drawFallback(painter, name, size, tint);
    return picture;
}

void apply(QLabel& label, const QString& name, int size, const QColor& tint) {
    label.setPixmap(pixmap(name, size, tint));
    // Keeps the label square at the requested size even if the theme supplies a smaller icon.
    label.setFixedSize(size, size);
    label.setProperty(nameProperty, name);
}

} // namespace sorvel::SymbolIcon
