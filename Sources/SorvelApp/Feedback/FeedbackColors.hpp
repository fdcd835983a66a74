#pragma once

#include <QColor>
#include <QPalette>

namespace sorvel {

// The few colours of the shared palettes that these views use, with the same values, until the
// palette types of the main window and the panel are available to this area.
namespace FeedbackColors {

inline QColor accent() {
    return QColor(0xFF, 0x7A, 0x1A);
} // both appearances
inline QColor accentForeground() {
    return QColor(0x1A, 0x1A, 0x1A);
} // text on the accent
inline QColor panelGlassTint() {
    return QColor(0x1C, 0x1C, 0x1E);
}
inline QColor panelTextMain() {
    return QColor::fromRgbF(1, 1, 1, 0.98F);
}
inline QColor panelBorder() {
    return QColor::fromRgbF(1, 1, 1, 0.12F);
}

// Darker on a light window, the accent itself on a dark one.
inline QColor accentText(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5F;
    return dark ? accent() : QColor(0xA8, 0x46, 0x00);
}

} // namespace FeedbackColors

} // namespace sorvel
