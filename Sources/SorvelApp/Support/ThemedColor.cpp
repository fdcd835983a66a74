/*
 * Turns a two-appearance colour role into a concrete QColor.
 */
#include "SorvelApp/Support/ThemedColor.hpp"

#include "SorvelApp/Support/Theme.hpp"

namespace sorvel {

QColor ThemedColor::resolved(bool dark) const {
    const quint32 hex = dark ? dark_ : light_;
    // Splits 0xRRGGBB into its bytes: 0x336699 gives red 51, green 102, blue 153.
    QColor color = QColor::fromRgb((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF);
    color.setAlphaF(static_cast<float>(alpha_));
    return color;
}

QColor ThemedColor::resolved(const QPalette& palette) const {
    return resolved(Theme::isDark(palette));
}

} // namespace sorvel
