#pragma once

#include <QColor>
#include <QPalette>

namespace sorvel {

// The main-window colours the settings window uses, for the light and the dark appearance (the
// appearance is read from the window colour of the palette given).
namespace SettingsPalette {

inline bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

// Accent fills and the tint of the first five tabs; the same in both appearances.
inline QColor accent() {
    return QColor(0xFF, 0x7A, 0x1A);
}

// Accent-coloured text and the window's tint.
inline QColor accentText(const QPalette& palette) {
    return isDark(palette) ? QColor(0xFF, 0x7A, 0x1A) : QColor(0xA8, 0x46, 0x00);
}

// The window background, painted at 0.9 opacity over the window colour.
inline QColor settingsGlassTint(const QPalette& palette) {
    return isDark(palette) ? QColor(0x1B, 0x1C, 0x1F) : QColor(0xF5, 0xF1, 0xE8);
}

// The colour roles that carry a tint in Qt widgets: selections, checked controls, links.
inline void applyTint(QPalette& palette, const QColor& tint) {
    palette.setColor(QPalette::Highlight, tint);
    palette.setColor(QPalette::Link, tint);
}

} // namespace SettingsPalette

} // namespace sorvel
