/*
 * Picks a drawing routine by exact symbol name and runs it on a fresh transparent pixmap. The
 * entry function prepares the painter first: device pixel ratio, antialiasing, the scale from grid
 * to points, and a pen in the tint. The drawing routines depend on that setup, since they take
 * their colour from the pen and give coordinates in grid units. Nothing is cached, so each call
 * draws anew.
 */
#include "SorvelApp/MainWindow/SidebarSymbol.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace sorvel::SidebarSymbol {

namespace {

// Every symbol is drawn on a 24-unit grid and scaled to the requested size.
void drawHouse(QPainter& painter) {
    QPainterPath house;
    house.moveTo(12, 3);
    house.lineTo(21.5, 11.5);
    house.lineTo(19, 11.5);
    house.lineTo(19, 21);
    house.lineTo(14.5, 21);
    house.lineTo(14.5, 15);
    house.lineTo(9.5, 15);
    house.lineTo(9.5, 21);
    house.lineTo(5, 21);
    house.lineTo(5, 11.5);
    house.lineTo(2.5, 11.5);
    house.closeSubpath();
    // Filled without a stroke, so the pen's width does not fatten the outline; only its colour is
    // used.
    painter.fillPath(house, painter.pen().color());
}

void drawNote(QPainter& painter) {
    painter.drawRoundedRect(QRectF(4.5, 3, 15, 18), 2.5, 2.5);
    for (double y : {8.0, 12.0, 16.0})
        painter.drawLine(QPointF(8, y), QPointF(16, y));
}

void drawMicrophone(QPainter& painter) {
    painter.setBrush(painter.pen().color());
    painter.drawRoundedRect(QRectF(9, 2.5, 6, 11.5), 3, 3);
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. Starting
    // at 180 and sweeping 180 more gives the lower half, whose lowest point (y = 7 + 10.5 = 17.5)
    // is where the stem begins.
    painter.drawArc(QRectF(6, 7, 12, 10.5), 180 * 16, 180 * 16);
    painter.drawLine(QPointF(12, 17.5), QPointF(12, 21));
    painter.drawLine(QPointF(9, 21), QPointF(15, 21));
}

void drawChip(QPainter& painter) {
    painter.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
    painter.drawRect(QRectF(9.5, 9.5, 5, 5));
    for (double at : {9.0, 12.0, 15.0}) {
        painter.drawLine(QPointF(at, 2.5), QPointF(at, 6));
        painter.drawLine(QPointF(at, 18), QPointF(at, 21.5));
        painter.drawLine(QPointF(2.5, at), QPointF(6, at));
        painter.drawLine(QPointF(18, at), QPointF(21.5, at));
    }
}

void drawLetters(QPainter& painter, const QString& text) {
    QFont font = painter.font();
    // Pixel sizes here are grid units and grow with the painter's scale. The three letters of
    // "abc" get 11, a fallback's single initial gets 13.
    font.setPixelSize(text.size() > 1 ? 11 : 13);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, text);
}

void drawGear(QPainter& painter) {
    QPainterPath gear;
    constexpr int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Sixteen points, 22.5 degrees apart, alternate between tip and notch: i = 0 lands at
        // (21.5, 12), i = 1 at about (18.5, 14.7).
        const double angle = i * std::numbers::pi / teeth;
        const double radius = i % 2 == 0 ? 9.5 : 7.0;
        const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
        if (i == 0)
            gear.moveTo(point);
        else
            gear.lineTo(point);
    }
    gear.closeSubpath();
    painter.drawPath(gear);
    painter.drawEllipse(QPointF(12, 12), 3, 3);
}

void drawFallback(QPainter& painter, const QString& name) {
    painter.drawEllipse(QRectF(2.5, 2.5, 19, 19));
    // An empty name has no initial, which leaves the ring alone.
    drawLetters(painter, name.left(1).toUpper());
}

} // namespace

QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio) {
    // Rounded up so that a fractional ratio cannot cut off an edge: 17 points at 1.25 need 21.25,
    // hence 22 pixels.
    const int pixels = static_cast<int>(std::ceil(size * devicePixelRatio));
    QPixmap picture(pixels, pixels);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter already applies the device pixel ratio, so only points enter this scale. The pen
    // scales too: at size 20 its 1.8 units become 1.5 points.
    painter.scale(size / 24.0, size / 24.0);
    painter.setPen(QPen(tint, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (name == QLatin1String("house.fill"))
        drawHouse(painter);
    else if (name == QLatin1String("note.text"))
        drawNote(painter);
    else if (name == QLatin1String("mic.fill"))
        drawMicrophone(painter);
    else if (name == QLatin1String("cpu"))
        drawChip(painter);
    else if (name == QLatin1String("textformat.abc"))
        drawLetters(painter, QStringLiteral("abc"));
    else if (name == QLatin1String("gearshape"))
        drawGear(painter);
    else
        drawFallback(painter, name);
    return picture;
}

} // namespace sorvel::SidebarSymbol
