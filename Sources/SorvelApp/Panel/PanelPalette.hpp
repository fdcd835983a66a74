#pragma once

#include <QColor>
#include <QString>

namespace sorvel {

// The colours of the tray panel, its sheet and the banners above it. The panel is a dark card,
// so every text and line colour is white at some opacity; none change with the desktop theme.
// Kept here until the main window's colours exist as a shared type.
struct PanelPalette {
    static QColor accent() { return QColor(0xFF, 0x7A, 0x1A); }
    static QColor accentForeground() { return QColor(0x1A, 0x1A, 0x1A); }
    static QColor readyGreen() { return QColor(48, 209, 88); }
    static QColor textMain() { return white(0.98); }
    static QColor textMuted() { return white(0.6); }
    static QColor textSub() { return white(0.4); }
    static QColor controlBackground() { return white(0.08); }
    static QColor controlBorder() { return white(0.06); }
    static QColor divider() { return white(0.08); }
    static QColor panelBorder() { return white(0.12); }
    // The card: the glass tint #1C1C1E at 0.55 over near-black (no blur without a compositor).
    static QColor glassTint() { return QColor(0x1C, 0x1C, 0x1E); }
    static QColor cardBase() { return QColor(0x0B, 0x0B, 0x0C); }
    static QColor card() {
        const QColor tint = glassTint();
        const QColor base = cardBase();
        const auto mix = [](int over, int under) { return int(over * 0.55 + under * 0.45); };
        return QColor(mix(tint.red(), base.red()), mix(tint.green(), base.green()),
                      mix(tint.blue(), base.blue()));
    }
    static QColor white(double opacity) {
        QColor colour(Qt::white);
        colour.setAlphaF(float(opacity));
        return colour;
    }
    static QColor black(double opacity) {
        QColor colour(Qt::black);
        colour.setAlphaF(float(opacity));
        return colour;
    }
    // "rgba(r,g,b,a)" for style sheets.
    static QString css(const QColor& colour) {
        return QStringLiteral("rgba(%1,%2,%3,%4)")
            .arg(colour.red())
            .arg(colour.green())
            .arg(colour.blue())
            .arg(colour.alpha());
    }
};

} // namespace sorvel
