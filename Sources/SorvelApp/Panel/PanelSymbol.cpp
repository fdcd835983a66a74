/*
 * Draws small symbols as vector shapes and hands them out as pixmaps or icons. icon() calls
 * pixmap() for two pixel ratios, and pixmap() prepares a transparent square image, scales a
 * painter to the 16-unit grid and lets paint() draw the chosen shape in one colour. Shapes with a
 * mark inside are filled first and then have the mark erased from them. No state is kept between
 * calls, so each call paints afresh. A new symbol needs a case in paint() and one in name().
 */
#include "SorvelApp/Panel/PanelSymbol.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvel {

namespace {

// Every symbol is drawn on a 16 × 16 grid and scaled, so one set of coordinates serves all sizes.
void paint(QPainter& p, PanelSymbol::Kind kind, const QColor& colour) {
    using Kind = PanelSymbol::Kind;
    // The width is in grid units and scales with the symbol: on a 32-pixel image 1.6 becomes 3.2
    // pixels.
    QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Erases the path's stroke instead of painting it, so the background shows through the mark
    // whatever its colour. It has to run after the fill it cuts into, and save/restore keeps the
    // clearing mode from reaching later drawing.
    const auto knockout = [&p](const QPainterPath& path) {
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
        p.restore();
    };
    switch (kind) {
    case Kind::circleFill:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(2, 2, 12, 12));
        break;
    case Kind::squareFill:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(3, 3, 10, 10), 2, 2);
        break;
    case Kind::chevronDown:
        p.drawPolyline(QPolygonF({QPointF(4, 6), QPointF(8, 10), QPointF(12, 6)}));
        break;
    case Kind::microphone:
        p.drawRoundedRect(QRectF(6, 1.5, 4, 8), 2, 2);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
        // Starting at 180° and sweeping 180° gives the lower half, whose lowest point (8, 12) is
        // where the stem begins.
        p.drawArc(QRectF(3.5, 4, 9, 8), 180 * 16, 180 * 16);
        p.drawLine(QPointF(8, 12), QPointF(8, 14.5));
        p.drawLine(QPointF(5.5, 14.5), QPointF(10.5, 14.5));
        break;
    case Kind::display:
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1.5, 1.5);
        p.drawLine(QPointF(8, 11.5), QPointF(8, 14));
        p.drawLine(QPointF(5, 14), QPointF(11, 14));
        break;
    case Kind::syncArrows:
    case Kind::clockwise: {
        // Both kinds share this arc from 30° to 180°. syncArrows adds 210° to 360°, leaving two
        // gaps of 30°; clockwise goes on from 180° to 330°, leaving one gap of 60°.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 150 * 16);
        if (kind == Kind::syncArrows)
            p.drawArc(QRectF(2.5, 2.5, 11, 11), 210 * 16, 150 * 16);
        else
            p.drawArc(QRectF(2.5, 2.5, 11, 11), 180 * 16, 150 * 16);
        p.drawPolyline(QPolygonF({QPointF(10.5, 3.2), QPointF(13.3, 5.2), QPointF(14, 2)}));
        if (kind == Kind::syncArrows)
            p.drawPolyline(QPolygonF({QPointF(5.5, 12.8), QPointF(2.7, 10.8), QPointF(2, 14)}));
        break;
    }
    case Kind::gear: {
        p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
        for (int i = 0; i < 8; ++i) {
            // Eight teeth stand 45° apart. Each starts at radius 4.2, which is the radius of the
            // ring drawn after the loop, so teeth and ring join.
            const double angle = i * std::numbers::pi / 4;
            p.drawLine(QPointF(8 + 4.2 * std::cos(angle), 8 + 4.2 * std::sin(angle)),
                       QPointF(8 + 6.5 * std::cos(angle), 8 + 6.5 * std::sin(angle)));
        }
        p.drawEllipse(QRectF(3.8, 3.8, 8.4, 8.4));
        break;
    }
    case Kind::documentSearch:
        p.drawPolyline(QPolygonF({QPointF(9, 14.5), QPointF(2.5, 14.5), QPointF(2.5, 1.5),
                                  QPointF(8.5, 1.5), QPointF(12, 5), QPointF(12, 7)}));
        p.drawEllipse(QRectF(7.5, 8, 4.5, 4.5));
        p.drawLine(QPointF(11.4, 12), QPointF(14, 14.6));
        break;
    case Kind::power:
        p.drawArc(QRectF(2, 2.5, 12, 12), 120 * 16, -300 * 16);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
        break;
    case Kind::warningTriangle: {
        QPainterPath triangle;
        triangle.moveTo(8, 1.5);
        triangle.lineTo(15, 14);
        triangle.lineTo(1, 14);
        triangle.closeSubpath();
        p.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(colour);
        p.drawPath(triangle);
        QPainterPath mark;
        mark.moveTo(8, 6);
        mark.lineTo(8, 9.5);
        // A stroke only 0.1 long with round caps comes out as the dot of the exclamation mark.
        mark.moveTo(8, 11.8);
        mark.lineTo(8, 11.9);
        knockout(mark);
        break;
    }
    case Kind::checkCircle: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QPainterPath tick;
        tick.moveTo(4.8, 8.2);
        tick.lineTo(7, 10.4);
        tick.lineTo(11.2, 5.8);
        knockout(tick);
        break;
    }
    case Kind::xmarkCircle: {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        QPainterPath cross;
        cross.moveTo(5.5, 5.5);
        cross.lineTo(10.5, 10.5);
        cross.moveTo(10.5, 5.5);
        cross.lineTo(5.5, 10.5);
        knockout(cross);
        break;
    }
    }
}

} // namespace

QPixmap PanelSymbol::pixmap(Kind kind, const QColor& colour, int pointSize,
                            qreal devicePixelRatio) {
    // Rounds to whole pixels: 11 points at ratio 1.25 give 13.75, so 14. The lower bound of 1
    // keeps a zero size from making a null pixmap, which a painter cannot open.
    const int side = std::max(1, int(std::lround(pointSize * devicePixelRatio)));
    QPixmap image(side, side);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(side / 16.0, side / 16.0);
        paint(painter, kind, colour);
    }
    // Set only after painting. A painter opened on a pixmap that already has a ratio scales by it
    // too, and the symbol would outgrow the image.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon PanelSymbol::icon(Kind kind, const QColor& colour, int pointSize) {
    QIcon result;
    result.addPixmap(pixmap(kind, colour, pointSize, 1.0));
    result.addPixmap(pixmap(kind, colour, pointSize, 2.0));
    return result;
}

QString PanelSymbol::name(Kind kind) {
    switch (kind) {
    case Kind::circleFill:
        return QStringLiteral("circleFill");
    case Kind::squareFill:
        return QStringLiteral("squareFill");
    case Kind::chevronDown:
        return QStringLiteral("chevronDown");
    case Kind::microphone:
        return QStringLiteral("microphone");
    case Kind::display:
        return QStringLiteral("display");
    case Kind::syncArrows:
        return QStringLiteral("syncArrows");
    case Kind::gear:
        return QStringLiteral("gear");
    case Kind::documentSearch:
        return QStringLiteral("documentSearch");
    case Kind::power:
        return QStringLiteral("power");
    case Kind::clockwise:
        return QStringLiteral("clockwise");
    case Kind::warningTriangle:
        return QStringLiteral("warningTriangle");
    case Kind::checkCircle:
        return QStringLiteral("checkCircle");
    case Kind::xmarkCircle:
        return QStringLiteral("xmarkCircle");
    }
    // Reached only by a value outside the enumeration; the result is then a null string.
    return {};
}

} // namespace sorvel
