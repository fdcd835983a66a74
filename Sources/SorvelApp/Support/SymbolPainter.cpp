/*
 * Draws the application's symbols with QPainter in a given colour, size and pixel ratio. A design
 * name is resolved by named() to a symbol, setOf() gives the symbol's set, and the set decides
 * both the coordinate grid and the drawing function. paintSquare() prepares the transparent,
 * scaled canvas for each drawing. For a card the desktop theme's icon is tried before the drawing,
 * and a name without either becomes a ring or an empty square. Sets are told apart by the order of
 * the enumerators, so that order is part of the contract.
 */
#include "SorvelApp/Support/SymbolPainter.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace sorvel {

namespace {

using Symbol = SymbolPainter::Symbol;
using Set = SymbolPainter::Set;

// Relies on the enum listing the line symbols first, the sidebar ones from house on and the card
// ones from tickedCircle on. The later boundary is tested first because a card symbol also
// compares greater than house. A new symbol has to be placed inside its own set's range.
Set setOf(Symbol symbol) {
    if (symbol >= Symbol::tickedCircle)
        return Set::card;
    if (symbol >= Symbol::house)
        return Set::sidebar;
    return Set::line;
}

// The side of the square the set's coordinates are written for; card symbols are written in
// pixels of the size asked for.
double gridOf(Set set, int pointSize) {
    // The painter is scaled by the image's side divided by this value: a line symbol on a 32-pixel
    // image is enlarged twice, while a card of 32 points on the same image keeps a scale of 1.
    switch (set) {
    case Set::line:
        return 16;
    case Set::sidebar:
        return 24;
    case Set::card:
        return pointSize;
    }
    return 16;
}

// Clears the stroke out of what is already drawn, so the ground shows through the mark.
void knockout(QPainter& p, const QPainterPath& path) {
    // Saving and restoring keeps the clearing mode and the pen from reaching later drawing. The
    // mode makes the covered pixels transparent whatever the pen's colour, which needs an image
    // with an alpha channel such as the one from paintSquare().
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.restore();
}

QPainterPath sparkle(QPointF centre, double radius) {
    // Four points on the axes, pinched towards the centre between them.
    QPainterPath path;
    // The control points lie at 0.28 of the radius on the diagonals, which bends the four sides
    // inwards. A radius of 5.5 puts them 1.54 units from the centre on each axis.
    const double pinch = radius * 0.28;
    path.moveTo(centre + QPointF(0, -radius));
    path.quadTo(centre + QPointF(pinch, -pinch), centre + QPointF(radius, 0));
    path.quadTo(centre + QPointF(pinch, pinch), centre + QPointF(0, radius));
    path.quadTo(centre + QPointF(-pinch, pinch), centre + QPointF(-radius, 0));
    path.quadTo(centre + QPointF(-pinch, -pinch), centre + QPointF(0, -radius));
    return path;
}

// QPainter measures arcs in sixteenths of a degree, counterclockwise from three o'clock. With
// `both`, the arcs run from 30 to 180 and from 210 to 360 degrees, leaving two gaps of 30. Without
// it the second starts at 180, so the two join into one 300-degree sweep with a single gap of 60
// degrees on the right.
void drawArrows(QPainter& p, bool both) {
    p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
    p.drawArc(QRectF(2.5, 2.5, 11, 11), (both ? 210 : 180) * 16, 150 * 16);
    p.drawPolyline(QPolygonF({QPointF(10.5, 3.2), QPointF(13.3, 5.2), QPointF(14, 2)}));
    // The second head is the first one turned half round the centre (8, 8): the point (14, 2)
    // becomes (2, 14).
    if (both)
        p.drawPolyline(QPolygonF({QPointF(5.5, 12.8), QPointF(2.7, 10.8), QPointF(2, 14)}));
}

// The line set, on the 16-unit grid.
void drawLine(QPainter& p, Symbol symbol, const QColor& colour) {
    // The usual pen and empty brush of the set. A symbol that needs others replaces them without
    // restoring, since a painter serves one symbol only.
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (symbol) {
    case Symbol::circleFill:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        break;
    case Symbol::squareFill:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(3, 3, 10, 10), 2, 2);
        break;
    case Symbol::chevronDown:
        p.drawPolyline(QPolygonF({QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)}));
        break;
    case Symbol::microphone:
        p.drawRoundedRect(QRectF(6, 1.5, 4, 8), 2, 2);
        // The lower half of an ellipse whose lowest point is at y = 12, exactly where the stem
        // begins.
        p.drawArc(QRectF(3.5, 4, 9, 8), 180 * 16, 180 * 16);
        p.drawLine(QPointF(8, 12), QPointF(8, 14.5));
        p.drawLine(QPointF(5.5, 14.5), QPointF(10.5, 14.5));
        break;
    case Symbol::display:
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1.5, 1.5);
        p.drawLine(QPointF(8, 11.5), QPointF(8, 14));
        p.drawLine(QPointF(5, 14), QPointF(11, 14));
        break;
    case Symbol::syncArrows:
        drawArrows(p, true);
        break;
    case Symbol::clockwise:
        drawArrows(p, false);
        break;
    case Symbol::gear:
        p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
        // Eight strokes, 45 degrees apart, run from radius 4.2 to 6.5. The start matches the outer
        // circle drawn after the loop, so the teeth touch it: for i = 2 the stroke goes from (8,
        // 12.2) to (8, 14.5).
        for (int i = 0; i < 8; ++i) {
            const double angle = i * std::numbers::pi / 4;
            p.drawLine(QPointF(8 + 4.2 * std::cos(angle), 8 + 4.2 * std::sin(angle)),
                       QPointF(8 + 6.5 * std::cos(angle), 8 + 6.5 * std::sin(angle)));
        }
        p.drawEllipse(QRectF(3.8, 3.8, 8.4, 8.4));
        break;
    case Symbol::documentSearch:
        p.drawPolyline(QPolygonF({QPointF(9, 14.5), QPointF(2.5, 14.5), QPointF(2.5, 1.5),
                                  QPointF(8.5, 1.5), QPointF(12, 5), QPointF(12, 7)}));
        p.drawEllipse(QRectF(7.5, 8, 4.5, 4.5));
        p.drawLine(QPointF(11.4, 12), QPointF(14, 14.6));
        break;
    case Symbol::power:
        p.drawArc(QRectF(2, 2.5, 12, 12), 120 * 16, -300 * 16);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
        break;
    case Symbol::warningTriangle: {
        QPainterPath triangle;
        triangle.moveTo(8, 1.5);
        triangle.lineTo(15, 14);
        triangle.lineTo(1, 14);
        triangle.closeSubpath();
        // The filled triangle is stroked as well, so that the round joins soften its corners.
        p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour);
        p.drawPath(triangle);
        QPainterPath mark;
        mark.moveTo(8, 6);
        mark.lineTo(8, 9.5);
        // A segment of only 0.1 units; the round caps of the knockout pen make it the dot of the
        // exclamation mark.
        mark.moveTo(8, 11.8);
        mark.lineTo(8, 11.9);
        knockout(p, mark);
        break;
    }
    case Symbol::checkCircle: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QPainterPath tick;
        tick.moveTo(4.8, 8.2);
        tick.lineTo(7, 10.4);
        tick.lineTo(11.2, 5.8);
        knockout(p, tick);
        break;
    }
    case Symbol::xmarkCircle: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QPainterPath cross;
        cross.moveTo(5.5, 5.5);
        cross.lineTo(10.5, 10.5);
        cross.moveTo(10.5, 5.5);
        cross.lineTo(5.5, 10.5);
        knockout(p, cross);
        break;
    }
    case Symbol::folder: {
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        QPainterPath path;
        path.moveTo(1.5, 4);
        path.lineTo(1.5, 13.5);
        path.lineTo(14.5, 13.5);
        path.lineTo(14.5, 5.5);
        path.lineTo(7.5, 5.5);
        path.lineTo(6, 3);
        path.lineTo(2.5, 3);
        // Closing the path draws the slanted edge from (2.5, 3) back to (1.5, 4).
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Symbol::sparkles:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(sparkle(QPointF(6.5, 9), 5.5));
        p.drawPath(sparkle(QPointF(12.5, 3.5), 2.6));
        p.drawPath(sparkle(QPointF(12.5, 12.5), 2));
        break;
    case Symbol::waveform: {
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Bar lengths in grid units, centred on y = 8. The third one, 11 long, stands at x = 6 and
        // reaches from 2.5 to 13.5. The loop's count must match the number of entries.
        const double heights[] = {3, 7, 11, 6, 9, 4, 7};
        for (int bar = 0; bar < 7; ++bar) {
            const double x = 2 + bar * 2;
            const double half = heights[bar] / 2;
            p.drawLine(QPointF(x, 8 - half), QPointF(x, 8 + half));
        }
        break;
    }
    case Symbol::cpu:
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
        p.drawRect(QRectF(6.25, 6.25, 3.5, 3.5));
        // Each position gives four pins, one for each side, between the body's edge and one unit
        // from the grid's border.
        for (const double at : {6.0, 8.0, 10.0}) {
            p.drawLine(QPointF(at, 1), QPointF(at, 3.5));
            p.drawLine(QPointF(at, 12.5), QPointF(at, 15));
            p.drawLine(QPointF(1, at), QPointF(3.5, at));
            p.drawLine(QPointF(12.5, at), QPointF(15, at));
        }
        break;
    case Symbol::exclamationCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // The clearing mode is not restored here, so nothing may be drawn after the mark in this
        // case.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
        p.drawPoint(QPointF(8, 11.8));
        break;
    case Symbol::lockOpen:
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(QRectF(2.5, 7.5, 9, 7), 1.5, 1.5);
        // The shackle swung open to the right.
        p.drawArc(QRectF(8, 1.5, 6, 7), 0, 180 * 16);
        // The arc ends at y = 5 on both sides. The right leg stops at 7, short of the body, while
        // the left one reaches its top edge at 7.5.
        p.drawLine(QPointF(14, 5), QPointF(14, 7));
        p.drawLine(QPointF(8, 5), QPointF(8, 7.5));
        break;
    // Symbols of the other sets draw nothing here; setOf() sends them to their own function.
    default:
        break;
    }
}

// The size counts in the painter's scaled units, not device pixels: 11 on the 24-unit grid becomes
// 22 pixels high on a 48-pixel image.
void drawText(QPainter& p, const QRectF& box, const QString& text, int pixelSize) {
    QFont font = p.font();
    font.setPixelSize(pixelSize);
    font.setBold(true);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
}

// The sidebar set, on the 24-unit grid.
void drawSidebar(QPainter& p, Symbol symbol, const QColor& colour) {
    // No brush is set, and a new painter has none, so shapes stay outlines unless a case fills
    // them.
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (symbol) {
    case Symbol::house: {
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
        // fillPath() ignores the pen, so the house keeps its exact outline without the stroke's
        // width added.
        p.fillPath(house, colour);
        break;
    }
    case Symbol::noteText:
        p.drawRoundedRect(QRectF(4.5, 3, 15, 18), 2.5, 2.5);
        for (const double y : {8.0, 12.0, 16.0})
            p.drawLine(QPointF(8, y), QPointF(16, y));
        break;
    case Symbol::microphoneFill:
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(9, 2.5, 6, 11.5), 3, 3);
        p.setBrush(Qt::NoBrush);
        // The cradle's lowest point is at y = 17.5, where the stem below it starts.
        p.drawArc(QRectF(6, 7, 12, 10.5), 180 * 16, 180 * 16);
        p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
        p.drawLine(QPointF(9, 21), QPointF(15, 21));
        break;
    case Symbol::chip:
        p.drawRoundedRect(QRectF(6, 6, 12, 12), 2, 2);
        p.drawRect(QRectF(9.5, 9.5, 5, 5));
        for (const double at : {9.0, 12.0, 15.0}) {
            p.drawLine(QPointF(at, 2.5), QPointF(at, 6));
            p.drawLine(QPointF(at, 18), QPointF(at, 21.5));
            p.drawLine(QPointF(2.5, at), QPointF(6, at));
            p.drawLine(QPointF(18, at), QPointF(21.5, at));
        }
        break;
    case Symbol::letters:
        drawText(p, QRectF(0, 0, 24, 24), QStringLiteral("abc"), 11);
        break;
    case Symbol::gearTeeth: {
        QPainterPath gear;
        constexpr int teeth = 8;
        // Sixteen points, 22.5 degrees apart, alternate between the radii 9.5 and 7 and are joined
        // by straight lines. The first is (21.5, 12), the second about (18.47, 14.68), which gives
        // eight pointed teeth.
        for (int i = 0; i < teeth * 2; ++i) {
            const double angle = i * std::numbers::pi / teeth;
            const double radius = i % 2 == 0 ? 9.5 : 7.0;
            const QPointF point(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
            if (i == 0)
                gear.moveTo(point);
            else
                gear.lineTo(point);
        }
        gear.closeSubpath();
        p.drawPath(gear);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    default:
        break;
    }
}

// The card symbols written on a 24-unit grid, scaled to the card's size by the caller.
void drawCardOnGrid(QPainter& p, Symbol symbol, const QColor& colour) {
    // Kept under a name because several cases switch to another pen or to none and then return to
    // this one.
    const QPen stroke(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(stroke);
    p.setBrush(Qt::NoBrush);
    switch (symbol) {
    case Symbol::waveformCircle: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 22, 22));
        // The bars are cut out of the disc, so the ground shows through them.
        QPainterPath bars;
        // Five bars, 2.5 units apart from x = 7 to x = 17, centred on y = 12. The middle one, 13
        // long, runs from 5.5 to 18.5 and so stays inside the disc.
        const double heights[] = {4, 9, 13, 8, 5};
        for (int bar = 0; bar < 5; ++bar) {
            const double x = 7 + bar * 2.5;
            bars.moveTo(x, 12 - heights[bar] / 2);
            bars.lineTo(x, 12 + heights[bar] / 2);
        }
        knockout(p, bars);
        break;
    }
    case Symbol::shieldLock: {
        QPainterPath shield;
        shield.moveTo(12, 2);
        shield.lineTo(20, 5);
        shield.lineTo(20, 11);
        shield.cubicTo(20, 16.5, 16.5, 20.5, 12, 22);
        shield.cubicTo(7.5, 20.5, 4, 16.5, 4, 11);
        shield.lineTo(4, 5);
        shield.closeSubpath();
        p.drawPath(shield);
        p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap));
        // The shackle is the upper half of an ellipse; its ends lie at y = 10.8, the top edge of
        // the lock's body.
        p.drawArc(QRectF(9.8, 7.8, 4.4, 6), 0, 180 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(8.8, 10.8, 6.4, 5.2), 1, 1);
        break;
    }
    case Symbol::exclamationRing:
        p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
        p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.8));
        break;
    case Symbol::testTubes:
        // Pen and brush are set again for each tube, because the filling at the end of a pass
        // replaces both.
        for (const double left : {5.0, 13.5}) {
            p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(left, 3.5, 5.5, 17), 2.75, 2.75);
            p.drawLine(QPointF(left - 1, 3.5), QPointF(left + 6.5, 3.5));
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // The filling ends at y = 20.5 like the tube and has the same corner radius, so it
            // follows the tube's round bottom.
            p.drawRoundedRect(QRectF(left, 12, 5.5, 8.5), 2.75, 2.75);
        }
        break;
    case Symbol::speaker: {
        QPainterPath cone;
        cone.moveTo(3, 9);
        cone.lineTo(7, 9);
        cone.lineTo(12, 4.5);
        cone.lineTo(12, 19.5);
        cone.lineTo(7, 15);
        cone.lineTo(3, 15);
        cone.closeSubpath();
        p.fillPath(cone, colour);
        // Each wave spans 50 degrees to either side of three o'clock, so both open evenly to the
        // right. The radii are 4 and 8, and the outer wave reaches x = 23, inside the grid.
        p.drawArc(QRectF(10, 8, 8, 8), -50 * 16, 100 * 16);
        p.drawArc(QRectF(7, 4, 16, 16), -50 * 16, 100 * 16);
        break;
    }
    case Symbol::accessibilityFigure:
        p.setPen(QPen(colour, 1.5));
        p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QPointF(12, 6.8), 1.7, 1.7);
        p.setPen(stroke);
        p.drawLine(QPointF(6.5, 10), QPointF(17.5, 10));
        p.drawLine(QPointF(12, 10), QPointF(12, 14));
        p.drawLine(QPointF(12, 14), QPointF(9, 18.5));
        p.drawLine(QPointF(12, 14), QPointF(15, 18.5));
        break;
    case Symbol::keyboard:
        p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawRoundedRect(QRectF(1.5, 6, 21, 12), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Two rows of six keys, 2.9 units apart. The last key of a row covers x from 18.7 to 20.4,
        // inside the case that ends at 22.5.
        for (const double y : {8.6, 11.4})
            for (int key = 0; key < 6; ++key)
                p.drawRect(QRectF(4.2 + key * 2.9, y, 1.7, 1.7));
        p.setPen(stroke);
        p.drawLine(QPointF(8, 15.2), QPointF(16, 15.2));
        break;
    case Symbol::bell: {
        QPainterPath body;
        body.moveTo(4.5, 17);
        body.lineTo(19.5, 17);
        body.lineTo(17.5, 14.5);
        body.lineTo(17.5, 10.5);
        body.cubicTo(17.5, 7, 15, 4.5, 12, 4.5);
        body.cubicTo(9, 4.5, 6.5, 7, 6.5, 10.5);
        body.lineTo(6.5, 14.5);
        body.closeSubpath();
        // The body is filled without a stroke and ends at y = 17; the clapper's circle starts at
        // 17.3, leaving a thin gap between them.
        p.fillPath(body, colour);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QPointF(12, 19.3), 2, 2);
        p.drawEllipse(QPointF(12, 3.4), 1.3, 1.3);
        break;
    }
    default:
        break;
    }
}

// The card set, in pixels of a `size` square.
void drawCard(QPainter& p, Symbol symbol, const QColor& colour, double size) {
    // The inset equals the pen's width, so the whole stroke, half of which falls outside the box,
    // stays within the image.
    const QRectF box(1.5, 1.5, size - 3.0, size - 3.0);
    // A second dependence on the enum's order: from waveformCircle on, card symbols use the
    // 24-unit grid. The scale multiplies the one from paintSquare(), so a card of 36 points
    // enlarges them 1.5 times more.
    if (symbol >= Symbol::waveformCircle) {
        p.scale(size / 24.0, size / 24.0);
        drawCardOnGrid(p, symbol, colour);
        return;
    }
    p.setPen(QPen(colour, 1.5));
    switch (symbol) {
    case Symbol::tickedCircle: {
        p.setBrush(colour);
        p.drawEllipse(box);
        QPainterPath tick;
        // The tick is given in fractions of the size, so it grows with the disc; for a size of 50
        // it runs from (14, 26) over (22, 34) to (36, 17).
        tick.moveTo(size * 0.28, size * 0.52);
        tick.lineTo(size * 0.44, size * 0.68);
        tick.lineTo(size * 0.72, size * 0.34);
        p.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawPath() fills open paths too, so a brush left set would paint the area between the
        // ends of the tick.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
        break;
    }
    case Symbol::ring:
        p.drawEllipse(box);
        break;
    case Symbol::toggle: {
        // For a size of 20 the track is 18 by 10 units at (1, 5). The knob is then 7 wide and
        // starts at x = 10.5, which leaves 1.5 units to the track's right end and shows the switch
        // as on.
        const QRectF track(1, size * 0.25, size - 2.0, size * 0.5);
        p.setBrush(colour);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        const double knob = track.height() - 3;
        p.drawEllipse(QRectF(track.right() - knob - 1.5, track.top() + 1.5, knob, knob));
        break;
    }
    case Symbol::checklist:
        // Three ticked lines.
        p.setPen(QPen(colour, std::max(1.0, size / 12.0), Qt::SolidLine, Qt::RoundCap));
        for (int line = 0; line < 3; ++line) {
            // The rows lie at a quarter, half and three quarters of the size: 6, 12 and 18 for a
            // size of 24.
            const double y = size * (0.25 + 0.25 * line);
            p.drawLine(QPointF(size * 0.1, y), QPointF(size * 0.18, y + size * 0.07));
            p.drawLine(QPointF(size * 0.18, y + size * 0.07), QPointF(size * 0.3, y - size * 0.08));
            p.drawLine(QPointF(size * 0.42, y), QPointF(size * 0.9, y));
        }
        break;
    default:
        break;
    }
}

// A painter on a transparent square of `pointSize` points, scaled to the set's grid.
template <typename Draw>
QPixmap paintSquare(int pointSize, qreal devicePixelRatio, double grid, Draw&& draw) {
    // Counts device pixels, rounded to the nearest whole: 15 points at a ratio of 1.5 give 23. The
    // lower limit of 1 keeps the pixmap from being null when the size rounds to zero.
    const int side = std::max(1, int(std::lround(pointSize * devicePixelRatio)));
    QPixmap image(side, side);
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed further and returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Uses the rounded side, not the requested size, so the grid fills the image exactly.
        painter.scale(side / grid, side / grid);
        draw(painter);
    }
    // Set only after painting. A painter on a pixmap that already has a ratio would apply it on
    // top of the scale above.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

// A ring around a short text: a step's number, or the initial of a name without a drawing.
QPixmap numberRing(const QString& initial, Set set, const QColor& colour, int pointSize,
                   qreal devicePixelRatio) {
    const double grid = gridOf(set, pointSize);
    return paintSquare(pointSize, devicePixelRatio, grid, [&](QPainter& p) {
        if (set == Set::sidebar) {
            p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawEllipse(QRectF(2.5, 2.5, 19, 19));
            drawText(p, QRectF(0, 0, 24, 24), initial, 13);
            return;
        }
        // The same inset box as in drawCard(), so a numbered step and a plain ring match in size
        // on a card.
        const QRectF box(1.5, 1.5, grid - 3.0, grid - 3.0);
        p.setPen(QPen(colour, 1.5));
        p.drawEllipse(box);
        // On a card the text takes half the size, 10 for a card of 20; below 12 points it stays at
        // 6 to remain drawable.
        drawText(p, box, initial, std::max(6, pointSize / 2));
    });
}

// The desktop icon the card set prefers where the theme has it.
QString themeIconName(const QString& designName) {
    // Only names listed here can take a theme icon; for the rest the empty string tells pixmap()
    // to go straight to the drawing.
    static const std::map<QString, QString> names{
        {QStringLiteral("mic.fill"), QStringLiteral("audio-input-microphone")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high")},
        {QStringLiteral("accessibility"), QStringLiteral("preferences-desktop-accessibility")},
        {QStringLiteral("keyboard"), QStringLiteral("input-keyboard")},
        {QStringLiteral("bell"), QStringLiteral("preferences-system-notifications")},
    };
    const auto found = names.find(designName);
    return found == names.end() ? QString() : found->second;
}

} // namespace

QPixmap SymbolPainter::pixmap(Symbol symbol, const QColor& colour, int pointSize,
                              qreal devicePixelRatio) {
    // The set comes from the symbol itself, so a symbol borrowed from another set is still drawn
    // on the grid its coordinates were written for.
    const Set set = setOf(symbol);
    return paintSquare(pointSize, devicePixelRatio, gridOf(set, pointSize), [&](QPainter& p) {
        switch (set) {
        case Set::line:
            drawLine(p, symbol, colour);
            break;
        case Set::sidebar:
            drawSidebar(p, symbol, colour);
            break;
        case Set::card:
            drawCard(p, symbol, colour, pointSize);
            break;
        }
    });
}

// Holds the drawing at ratios 1 and 2, so that QIcon has a sharp version for a high-density screen
// instead of enlarging the small one.
QIcon SymbolPainter::icon(Symbol symbol, const QColor& colour, int pointSize) {
    QIcon result;
    result.addPixmap(pixmap(symbol, colour, pointSize, 1.0));
    result.addPixmap(pixmap(symbol, colour, pointSize, 2.0));
    return result;
}

QString SymbolPainter::name(Symbol symbol) {
    static const std::map<Symbol, QString> names = {
        {Symbol::circleFill, QStringLiteral("circleFill")},
        {Symbol::squareFill, QStringLiteral("squareFill")},
        {Symbol::chevronDown, QStringLiteral("chevronDown")},
        {Symbol::microphone, QStringLiteral("microphone")},
        {Symbol::display, QStringLiteral("display")},
        {Symbol::syncArrows, QStringLiteral("syncArrows")},
        {Symbol::gear, QStringLiteral("gear")},
        {Symbol::documentSearch, QStringLiteral("documentSearch")},
        {Symbol::power, QStringLiteral("power")},
        {Symbol::clockwise, QStringLiteral("clockwise")},
        {Symbol::warningTriangle, QStringLiteral("warningTriangle")},
        {Symbol::checkCircle, QStringLiteral("checkCircle")},
        {Symbol::xmarkCircle, QStringLiteral("xmarkCircle")},
        {Symbol::folder, QStringLiteral("folder")},
        {Symbol::sparkles, QStringLiteral("sparkles")},
        {Symbol::waveform, QStringLiteral("waveform")},
        {Symbol::cpu, QStringLiteral("cpu")},
        {Symbol::exclamationCircle, QStringLiteral("exclamationCircle")},
        {Symbol::lockOpen, QStringLiteral("lockOpen")},
        {Symbol::house, QStringLiteral("house")},
        {Symbol::noteText, QStringLiteral("noteText")},
        {Symbol::microphoneFill, QStringLiteral("microphoneFill")},
        {Symbol::chip, QStringLiteral("chip")},
        {Symbol::letters, QStringLiteral("letters")},
        {Symbol::gearTeeth, QStringLiteral("gearTeeth")},
        {Symbol::tickedCircle, QStringLiteral("tickedCircle")},
        {Symbol::ring, QStringLiteral("ring")},
        {Symbol::toggle, QStringLiteral("toggle")},
        {Symbol::checklist, QStringLiteral("checklist")},
        {Symbol::waveformCircle, QStringLiteral("waveformCircle")},
        {Symbol::shieldLock, QStringLiteral("shieldLock")},
        {Symbol::exclamationRing, QStringLiteral("exclamationRing")},
        {Symbol::testTubes, QStringLiteral("testTubes")},
        {Symbol::speaker, QStringLiteral("speaker")},
        {Symbol::accessibilityFigure, QStringLiteral("accessibilityFigure")},
        {Symbol::keyboard, QStringLiteral("keyboard")},
        {Symbol::bell, QStringLiteral("bell")},
    };
    const auto found = names.find(symbol);
    // A symbol missing from the table gives an empty string, so a new enumerator needs an entry of
    // its own.
    return found == names.end() ? QString() : found->second;
}

std::optional<SymbolPainter::Symbol> SymbolPainter::named(const QString& designName, Set set) {
    // The key holds the set as well, because one design name can have a drawing in more than one:
    // "cpu" is cpu in the line set and chip in the sidebar.
    static const std::map<std::pair<Set, QString>, Symbol> symbols = {
        {{Set::line, QStringLiteral("gearshape")}, Symbol::gear},
        {{Set::line, QStringLiteral("mic")}, Symbol::microphone},
        {{Set::line, QStringLiteral("exclamationmark.triangle.fill")}, Symbol::warningTriangle},
        {{Set::line, QStringLiteral("checkmark.circle.fill")}, Symbol::checkCircle},
        {{Set::line, QStringLiteral("arrow.clockwise")}, Symbol::clockwise},
        {{Set::line, QStringLiteral("folder")}, Symbol::folder},
        {{Set::line, QStringLiteral("sparkles")}, Symbol::sparkles},
        {{Set::line, QStringLiteral("waveform")}, Symbol::waveform},
        {{Set::line, QStringLiteral("cpu")}, Symbol::cpu},
        {{Set::line, QStringLiteral("exclamationmark.circle.fill")}, Symbol::exclamationCircle},
        {{Set::line, QStringLiteral("lock.open")}, Symbol::lockOpen},
        {{Set::sidebar, QStringLiteral("house.fill")}, Symbol::house},
        {{Set::sidebar, QStringLiteral("note.text")}, Symbol::noteText},
        {{Set::sidebar, QStringLiteral("mic.fill")}, Symbol::microphoneFill},
        {{Set::sidebar, QStringLiteral("cpu")}, Symbol::chip},
        {{Set::sidebar, QStringLiteral("textformat.abc")}, Symbol::letters},
        {{Set::sidebar, QStringLiteral("gearshape")}, Symbol::gearTeeth},
        {{Set::card, QStringLiteral("checkmark.circle.fill")}, Symbol::tickedCircle},
        {{Set::card, QStringLiteral("circle")}, Symbol::ring},
        {{Set::card, QStringLiteral("switch.2")}, Symbol::toggle},
        {{Set::card, QStringLiteral("checklist")}, Symbol::checklist},
        {{Set::card, QStringLiteral("waveform.circle.fill")}, Symbol::waveformCircle},
        {{Set::card, QStringLiteral("lock.shield")}, Symbol::shieldLock},
        {{Set::card, QStringLiteral("exclamationmark.circle")}, Symbol::exclamationRing},
        {{Set::card, QStringLiteral("testtube.2")}, Symbol::testTubes},
        {{Set::card, QStringLiteral("speaker.wave.2.fill")}, Symbol::speaker},
        {{Set::card, QStringLiteral("accessibility")}, Symbol::accessibilityFigure},
        {{Set::card, QStringLiteral("keyboard")}, Symbol::keyboard},
        {{Set::card, QStringLiteral("bell")}, Symbol::bell},
    };
    // The requested set's own drawing comes first, so "gearshape" gives gearTeeth for the sidebar
    // and gear for the line set.
    if (const auto found = symbols.find({set, designName}); found != symbols.end())
        return found->second;
    // Another set's drawing of the name, scaled, rather than a placeholder.
    for (const Set other : {Set::line, Set::sidebar, Set::card}) {
        // The remaining sets are searched in the order line, sidebar, card. "mic.fill" asked for a
        // card finds the sidebar's microphoneFill; "cpu" asked for a card finds the line drawing
        // before the sidebar's.
        if (other == set)
            continue;
        if (const auto found = symbols.find({other, designName}); found != symbols.end())
            return found->second;
    }
    return std::nullopt;
}

namespace {

// "1.circle", "2.circle"...: the ring around a step's number.
std::optional<QString> circledNumber(const QString& designName) {
    // Anchored at both ends, so "12.circle" gives "12" while "1.circle.fill" gives nothing. The
    // pattern is static and compiled once.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]+)\\.circle$"));
    const QRegularExpressionMatch match = pattern.match(designName);
    return match.hasMatch() ? std::optional(match.captured(1)) : std::nullopt;
}

} // namespace

// Asking for the line set excludes nothing, since named() goes on to the other sets. Theme icons
// do not count here, because they depend on the desktop.
bool SymbolPainter::isDrawn(const QString& designName) {
    return named(designName, Set::line) || circledNumber(designName);
}

// Tries the sources in order: theme icon (cards only), drawing, numbered ring, placeholder. Each
// step returns, so a later one is reached only when those before it have nothing for the name.
QPixmap SymbolPainter::pixmap(const QString& designName, Set set, const QColor& colour,
                              int pointSize, qreal devicePixelRatio) {
    if (set == Set::card) {
        const QString theme = themeIconName(designName);
        // The theme is asked first whether it has the icon; without it the drawing below is used.
        // `colour` is not passed on, so the tint applies to drawings only.
        if (!theme.isEmpty() && QIcon::hasThemeIcon(theme))
            return QIcon::fromTheme(theme).pixmap(QSize(pointSize, pointSize), devicePixelRatio);
    }
    if (const auto symbol = named(designName, set))
        return pixmap(*symbol, colour, pointSize, devicePixelRatio);
    if (const auto number = circledNumber(designName))
        return numberRing(*number, set, colour, pointSize, devicePixelRatio);
    // An unknown name in the line set gives a fully transparent square of the usual size, so the
    // space it takes stays the same.
    if (set == Set::line)
        return paintSquare(pointSize, devicePixelRatio, 16, [](QPainter&) {});
    // In the other sets an unknown name shows its first letter, "star" as a ring around "S". An
    // empty name leaves the ring empty.
    return numberRing(designName.left(1).toUpper(), set, colour, pointSize, devicePixelRatio);
}

// Resolves the name separately for ratios 1 and 2, through the same chain of sources, so both
// versions show the same symbol.
QIcon SymbolPainter::icon(const QString& designName, Set set, const QColor& colour, int pointSize) {
    QIcon result;
    result.addPixmap(pixmap(designName, set, colour, pointSize, 1.0));
    result.addPixmap(pixmap(designName, set, colour, pointSize, 2.0));
    return result;
}

// Shows the card version at ratio 1 and fixes the label to the same square, so its layout does not
// depend on the picture.
void SymbolPainter::apply(QLabel& label, const QString& designName, int size, const QColor& tint) {
    label.setPixmap(pixmap(designName, Set::card, tint, size, 1.0));
    label.setFixedSize(size, size);
    // Keeps the design name on the label, where it can be read back after the name has become
    // pixels.
    label.setProperty(nameProperty, designName);
}

} // namespace sorvel
