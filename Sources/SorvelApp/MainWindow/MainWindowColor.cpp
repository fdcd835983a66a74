/*
 * Turns a two-valued colour into the QColor of one appearance and writes it out for a style sheet.
 * The appearance is worked out from a palette by comparing lightness, and the 24-bit value picked
 * for it is split into channels and given its opacity. The palette entries are built on first use
 * and shared from then on, so callers hold references to constants and do the resolving
 * themselves.
 */
#include "SorvelApp/MainWindow/MainWindowColor.hpp"

#include <QString>

namespace sorvel {

QColor ThemedColor::resolved(bool dark) const {
    const quint32 hex = dark ? dark_ : light_;
    // Red is the top byte, green the middle and blue the lowest: 0xF5F1E8 gives 245, 241, 232.
    // fromRgb makes an opaque colour, so the opacity has to be set after it.
    QColor color = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    color.setAlphaF(static_cast<float>(alpha_));
    return color;
}

QColor ThemedColor::resolved(const QPalette& palette) const {
    return resolved(MainWindowColor::isDark(palette));
}

bool MainWindowColor::isDark(const QPalette& palette) {
    // Strictly less, so a palette with equal lightness counts as light.
    return palette.color(QPalette::Window).lightnessF() <
           palette.color(QPalette::WindowText).lightnessF();
}

// Function-local statics: made once, thread-safely, on first use.
const ThemedColor& MainWindowColor::ground() {
    static const ThemedColor color(0xF5F1E8, 0x111214);
    return color;
}
const ThemedColor& MainWindowColor::sidebar() {
    static const ThemedColor color(0xFFFFFF, 0x151619);
    return color;
}
const ThemedColor& MainWindowColor::surface() {
    static const ThemedColor color(0xFFFFFF, 0x18191C);
    return color;
}
const ThemedColor& MainWindowColor::settingsGlassTint() {
    static const ThemedColor color(0xF5F1E8, 0x1B1C1F);
    return color;
}
const ThemedColor& MainWindowColor::panelGlassTint() {
    static const ThemedColor color(0x1C1C1E, 0x1C1C1E);
    return color;
}
const ThemedColor& MainWindowColor::accent() {
    static const ThemedColor color(0xFF7A1A, 0xFF7A1A);
    return color;
}
const ThemedColor& MainWindowColor::accentText() {
    static const ThemedColor color(0xA84600, 0xFF7A1A);
    return color;
}
const ThemedColor& MainWindowColor::accentForeground() {
    static const ThemedColor color(0x1A1A1A, 0x1A1A1A);
    return color;
}
const ThemedColor& MainWindowColor::cyanText() {
    static const ThemedColor color(0x007A87, 0x7DF9FF);
    return color;
}
const ThemedColor& MainWindowColor::textMain() {
    static const ThemedColor color(0x1A1A1A, 0xF5F1E8);
    return color;
}
const ThemedColor& MainWindowColor::textMuted() {
    // Calling textMain() here builds it first if needed, so the derived colour never reads an
    // unmade one.
    static const ThemedColor color = textMain().withAlpha(0.68);
    return color;
}
const ThemedColor& MainWindowColor::divider() {
    static const ThemedColor color = textMain().withAlpha(0.1);
    return color;
}

QString MainWindowColor::styleSheetValue(const QColor& color) {
    // The hex form has no alpha, so only a fully opaque colour may use it.
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace sorvel
