#pragma once

#include <QColor>
#include <QPalette>
#include <QtGlobal>

namespace sorvel {

// One colour of the application's palette with a value for the light and one for the dark
// appearance; resolve it against the palette of the widget being drawn, at draw or restyle
// time, so a widget follows an appearance change at once. Immutable; any thread.
class ThemedColor {
public:
    // Both values are 0xRRGGBB, opaque.
    constexpr ThemedColor(quint32 lightHex, quint32 darkHex, double alpha = 1.0)
        : light_(lightHex), dark_(darkHex), alpha_(alpha) {}

    QColor resolved(bool dark) const;
    QColor resolved(const QPalette& palette) const;

    // The same colour with its opacity multiplied by `factor`.
    constexpr ThemedColor withAlpha(double factor) const {
        return ThemedColor(light_, dark_, alpha_ * factor);
    }

    quint32 lightHex() const { return light_; }
    quint32 darkHex() const { return dark_; }
    double alpha() const { return alpha_; }

private:
    quint32 light_;
    quint32 dark_;
    double alpha_;
};

// The application's twelve colours, drawn by every window. A palette is dark when its window
// colour is darker than its text colour; every other palette (also equal lightness) is light.
// Views restyle on QEvent::PaletteChange / ApplicationPaletteChange. Pure; any thread.
class MainWindowColor {
public:
    MainWindowColor() = delete;

    static bool isDark(const QPalette& palette);

    static const ThemedColor& ground();
    static const ThemedColor& sidebar();
    static const ThemedColor& surface();
    static const ThemedColor& settingsGlassTint();
    static const ThemedColor& panelGlassTint();
    static const ThemedColor& accent();
    static const ThemedColor& accentText();
    static const ThemedColor& accentForeground();
    static const ThemedColor& cyanText();
    static const ThemedColor& textMain();
    // textMain at 68 % and 10 % opacity.
    static const ThemedColor& textMuted();
    static const ThemedColor& divider();

    // "#RRGGBB" or "rgba(r, g, b, a)" for a style sheet.
    static QString styleSheetValue(const QColor& color);
};

} // namespace sorvel
