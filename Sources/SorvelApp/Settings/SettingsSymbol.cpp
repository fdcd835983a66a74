/*
 * Turns a design name into a pixmap or icon in one colour. The name is looked up first among the
 * kinds the panel can draw, which are passed on to PanelSymbol, and then among the shapes painted
 * here with vector strokes and fills. An unknown name still yields a picture, only a transparent
 * one, so a caller that must tell the difference asks isKnown().
 */
#include "SorvelApp/Settings/SettingsSymbol.hpp"

#include "SorvelApp/Panel/PanelSymbol.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <numbers>
#include <optional>

namespace sorvel {

namespace {

// A new shape needs an enumerator here, a name in ownKind() and a case in paint().
enum class Own { folder, sparkles, waveform, cpu, exclamationCircle, lockOpen };

// The panel already paints these; the settings window shows them the same way.
std::optional<PanelSymbol::Kind> panelKind(const QString& name) {
    // Built on the first call and kept. pixmap() asks this table first, so a name entered in both
    // tables would be drawn by the panel.
    static const std::map<QString, PanelSymbol::Kind> kinds = {
        {QStringLiteral("gearshape"), PanelSymbol::Kind::gear},
        {QStringLiteral("mic"), PanelSymbol::Kind::microphone},
        {QStringLiteral("exclamationmark.triangle.fill"), PanelSymbol::Kind::warningTriangle},
        {QStringLiteral("checkmark.circle.fill"), PanelSymbol::Kind::checkCircle},
        {QStringLiteral("arrow.clockwise"), PanelSymbol::Kind::clockwise},
    };
    const auto found = kinds.find(name);
    return found == kinds.end() ? std::nullopt : std::optional(found->second);
}

std::optional<Own> ownKind(const QString& name) {
    static const std::map<QString, Own> kinds = {
        {QStringLiteral("folder"), Own::folder},
        {QStringLiteral("sparkles"), Own::sparkles},
        {QStringLiteral("waveform"), Own::waveform},
        {QStringLiteral("cpu"), Own::cpu},
        {QStringLiteral("exclamationmark.circle.fill"), Own::exclamationCircle},
        {QStringLiteral("lock.open"), Own::lockOpen},
    };
    const auto found = kinds.find(name);
    return found == kinds.end() ? std::nullopt : std::optional(found->second);
}

QPainterPath star(QPointF centre, double radius) {
    // A four-pointed sparkle: points on the axes, pinched towards the centre between them.
    QPainterPath path;
    // Sets how thin the arms are. For radius 5.5 the control points lie 1.54 off the centre on
    // both axes, well inside the 2.75 of a straight edge's midpoint, so the sides curve inwards.
    const double pinch = radius * 0.28;
    path.moveTo(centre + QPointF(0, -radius));
    path.quadTo(centre + QPointF(pinch, -pinch), centre + QPointF(radius, 0));
    path.quadTo(centre + QPointF(pinch, pinch), centre + QPointF(0, radius));
    path.quadTo(centre + QPointF(-pinch, pinch), centre + QPointF(-radius, 0));
    path.quadTo(centre + QPointF(-pinch, -pinch), centre + QPointF(0, -radius));
    return path;
}

// Drawn on a 16 × 16 grid and scaled, like the panel's symbols.
void paint(QPainter& p, Own kind, const QColor& colour) {
    // The default is an outline; the filled shapes below replace both pen and brush.
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case Own::folder: {
        QPainterPath path;
        path.moveTo(1.5, 4);
        path.lineTo(1.5, 13.5);
        path.lineTo(14.5, 13.5);
        path.lineTo(14.5, 5.5);
        path.lineTo(7.5, 5.5);
        path.lineTo(6, 3);
        path.lineTo(2.5, 3);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case Own::sparkles:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(star(QPointF(6.5, 9), 5.5));
        p.drawPath(star(QPointF(12.5, 3.5), 2.6));
        p.drawPath(star(QPointF(12.5, 12.5), 2));
        break;
    case Own::waveform: {
        // Seven bars at x 2 to 14, centred on y 8: the tallest, 11, runs from 2.5 to 13.5. The
        // loop bound must match the number of heights.
        const double heights[] = {3, 7, 11, 6, 9, 4, 7};
        for (int bar = 0; bar < 7; ++bar) {
            const double x = 2 + bar * 2;
            const double half = heights[bar] / 2;
            p.drawLine(QPointF(x, 8 - half), QPointF(x, 8 + half));
        }
        break;
    }
    case Own::cpu:
        p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
        p.drawRect(QRectF(6.25, 6.25, 3.5, 3.5));
        // Three pins a side, centred on 8, each running 2.5 units outwards from the body's edge at
        // 3.5 or 12.5.
        for (const double at : {6.0, 8.0, 10.0}) {
            p.drawLine(QPointF(at, 1), QPointF(at, 3.5));
            p.drawLine(QPointF(at, 12.5), QPointF(at, 15));
            p.drawLine(QPointF(1, at), QPointF(3.5, at));
            p.drawLine(QPointF(12.5, at), QPointF(15, at));
        }
        break;
    case Own::exclamationCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QRectF(1, 1, 14, 14));
        // Cuts the mark out of the disc so the background shows through; the pen's black never
        // appears. The mode is not restored, so nothing may be painted after this with the same
        // painter.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
        p.drawPoint(QPointF(8, 11.8));
        break;
    case Own::lockOpen:
        p.drawRoundedRect(QRectF(2.5, 7.5, 9, 7), 1.5, 1.5);
        // The shackle swung open to the right.
        p.drawArc(QRectF(8, 1.5, 6, 7), 0, 180 * 16);
        // The arc ends at y 5 on both sides. The right leg stops at 7, clear of the body, which
        // ends at x 11.5, while the left leg meets the body's top at 7.5.
        p.drawLine(QPointF(14, 5), QPointF(14, 7));
        p.drawLine(QPointF(8, 5), QPointF(8, 7.5));
        break;
    }
}

} // namespace

bool SettingsSymbol::isKnown(const QString& name) {
    return panelKind(name).has_value() || ownKind(name).has_value();
}

QPixmap SettingsSymbol::pixmap(const QString& name, const QColor& colour, int pointSize,
                               qreal devicePixelRatio) {
    if (const auto kind = panelKind(name))
        return PanelSymbol::pixmap(*kind, colour, pointSize, devicePixelRatio);
    // Rounded up so a fractional size loses no edge: 15 points at ratio 1.5 is 22.5, giving 23
    // pixels.
    const int side = static_cast<int>(std::ceil(pointSize * devicePixelRatio));
    QPixmap picture(side, side);
    picture.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared before an unknown name can return
    // it.
    picture.fill(Qt::transparent);
    const auto kind = ownKind(name);
    if (!kind)
        return picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only points count here, as the pixmap's ratio already maps them to pixels: 24 points scale
    // the grid by 1.5.
    painter.scale(pointSize / 16.0, pointSize / 16.0);
    paint(painter, *kind, colour);
    return picture;
}

QIcon SettingsSymbol::icon(const QString& name, const QColor& colour, int pointSize) {
    // Uses the default ratio of 2, so a 16-point icon from this painter holds 32 × 32 pixels.
    return QIcon(pixmap(name, colour, pointSize));
}

} // namespace sorvel
