#pragma once

#include <QColor>
#include <QPalette>
#include <QtGlobal>

namespace sorvel {

// One colour role with a value for the light and one for the dark appearance; resolve it against
// the palette of the widget being drawn, at draw or restyle time, so a widget follows an
// appearance change at once. Immutable; any thread.
class ThemedColor {
public:
    // Both values are 0xRRGGBB, opaque.
    constexpr ThemedColor(quint32 lightHex, quint32 darkHex, double alpha = 1.0)
        : light_(lightHex), dark_(darkHex), alpha_(alpha) {}

    // A role that looks the same in both appearances (the tray panel and the wizard are dark
    // cards whatever the desktop's theme).
    static constexpr ThemedColor fixed(quint32 hex, double alpha = 1.0) {
        return ThemedColor(hex, hex, alpha);
    }

    QColor resolved(bool dark) const;
    // Dark when the palette's window colour is darker than its text colour.
    QColor resolved(const QPalette& palette) const;
    // The value of a fixed role.
    QColor color() const { return resolved(true); }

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

} // namespace sorvel
