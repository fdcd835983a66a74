/*
 * Defines the colour roles that views look up and the helpers that go with them. Two macros turn
 * each table row into an accessor returning a reference to a static ThemedColor, so a caller may
 * keep the reference while the program runs. One macro takes light and dark values, the other a
 * single value for both appearances; isDark is the test that tells the appearances apart.
 */
#include "SorvelApp/Support/Theme.hpp"

namespace sorvel {

// Compares HSL lightness in the palette's current colour group: window #111214 (about 0.07) under
// text #F5F1E8 (about 0.94) is dark.
bool Theme::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() <
           palette.color(QPalette::WindowText).lightnessF();
}

// Function-local statics: made once, thread-safely, on first use.
#define SORVEL_THEME_ROLE(name, ...)                                                               \
    const ThemedColor& Theme::name() {                                                             \
        static const ThemedColor color(__VA_ARGS__);                                               \
        return color;                                                                              \
    }
// Variadic so that a row can add an opacity after the colour, as panelBorder does with 0.12.
#define SORVEL_FIXED_ROLE(name, ...)                                                               \
    const ThemedColor& Theme::name() {                                                             \
        static const ThemedColor color = ThemedColor::fixed(__VA_ARGS__);                          \
        return color;                                                                              \
    }

// Light value first, then dark. A role derived from another calls its accessor, as textMuted does
// with textMain(), so the base is built first whatever the row order; two roles must not derive
// from each other.
SORVEL_THEME_ROLE(ground, 0xF5F1E8, 0x111214)
SORVEL_THEME_ROLE(sidebar, 0xFFFFFF, 0x151619)
SORVEL_THEME_ROLE(surface, 0xFFFFFF, 0x18191C)
SORVEL_THEME_ROLE(settingsGlassTint, 0xF5F1E8, 0x1B1C1F)
SORVEL_FIXED_ROLE(panelGlassTint, 0x1C1C1E)
SORVEL_FIXED_ROLE(accent, 0xFF7A1A)
SORVEL_THEME_ROLE(accentText, 0xA84600, 0xFF7A1A)
SORVEL_FIXED_ROLE(accentForeground, 0x1A1A1A)
SORVEL_THEME_ROLE(cyanText, 0x007A87, 0x7DF9FF)
SORVEL_THEME_ROLE(textMain, 0x1A1A1A, 0xF5F1E8)
SORVEL_THEME_ROLE(textMuted, textMain().withAlpha(0.68))
SORVEL_THEME_ROLE(divider, textMain().withAlpha(0.1))
SORVEL_FIXED_ROLE(errorText, 0xD7261E)
SORVEL_FIXED_ROLE(successText, 0x2E8B3E)
SORVEL_FIXED_ROLE(grantedMark, 0x28A745)
SORVEL_FIXED_ROLE(pendingMark, 0x8E8E93)

// The card is the glass tint #1C1C1E at 0.55 over near-black #0B0B0C, mixed by hand: there is
// no blur without a compositor.
SORVEL_FIXED_ROLE(panelCard, 0x141415)
SORVEL_FIXED_ROLE(panelBorder, 0xFFFFFF, 0.12)
SORVEL_FIXED_ROLE(panelText, 0xFFFFFF, 0.98)
SORVEL_FIXED_ROLE(panelTextMuted, 0xFFFFFF, 0.6)
SORVEL_FIXED_ROLE(panelTextSub, 0xFFFFFF, 0.4)
SORVEL_FIXED_ROLE(panelControl, 0xFFFFFF, 0.08)
SORVEL_FIXED_ROLE(panelControlBorder, 0xFFFFFF, 0.06)
SORVEL_FIXED_ROLE(panelDivider, 0xFFFFFF, 0.08)
SORVEL_FIXED_ROLE(readyGreen, 0x30D158)

SORVEL_FIXED_ROLE(wizardField, 0x2C2C2E)
SORVEL_FIXED_ROLE(wizardControl, 0x3A3A3C)
SORVEL_FIXED_ROLE(wizardControlBorder, 0x48484A)
SORVEL_FIXED_ROLE(wizardText, 0xF5F1E8)
SORVEL_FIXED_ROLE(wizardTextMuted, 0xF5F1E8, 0.68)
SORVEL_FIXED_ROLE(wizardTextDisabled, 0xF5F2E8, 0.38)
SORVEL_FIXED_ROLE(wizardError, 0xFF453A)

#undef SORVEL_THEME_ROLE
#undef SORVEL_FIXED_ROLE

QColor Theme::white(double opacity) {
    // Opacity runs from 0.0 (clear) to 1.0 (opaque).
    QColor colour(Qt::white);
    colour.setAlphaF(float(opacity));
    return colour;
}

QColor Theme::black(double opacity) {
    QColor colour(Qt::black);
    colour.setAlphaF(float(opacity));
    return colour;
}

QString Theme::styleSheetValue(const QColor& color) {
    // HexRgb drops the alpha, so only opaque colours may take this path.
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb);
    // Alpha is written as an integer from 0 to 255, not a fraction: white(0.6) gives "rgba(255,
    // 255, 255, 153)".
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

} // namespace sorvel
