#pragma once

#include "SorvelApp/Support/ThemedColor.hpp"

#include <QColor>
#include <QPalette>
#include <QString>

namespace sorvel {

// The application's colour roles, each with its light and its dark value. A palette is dark when
// its window colour is darker than its text colour; every other palette (also equal lightness)
// is light. Views resolve a role against their own palette when they draw or restyle
// (QEvent::PaletteChange / ApplicationPaletteChange). The tray panel and the wizard are dark
// cards in every appearance, so their roles are fixed. Pure; any thread.
class Theme {
public:
    Theme() = delete;

    static bool isDark(const QPalette& palette);

    // The windows.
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
    // Status texts and marks on the windows' grounds.
    static const ThemedColor& errorText();
    static const ThemedColor& successText();
    static const ThemedColor& grantedMark();
    static const ThemedColor& pendingMark();

    // The tray panel, its sheet and the banners above it: white at some opacity on the card.
    static const ThemedColor& panelCard();
    static const ThemedColor& panelBorder();
    static const ThemedColor& panelText();
    static const ThemedColor& panelTextMuted();
    static const ThemedColor& panelTextSub();
    static const ThemedColor& panelControl();
    static const ThemedColor& panelControlBorder();
    static const ThemedColor& panelDivider();
    static const ThemedColor& readyGreen();

    // The wizard: the panel's tint as ground, darker fields and controls, light text.
    static const ThemedColor& wizardField();
    static const ThemedColor& wizardControl();
    static const ThemedColor& wizardControlBorder();
    static const ThemedColor& wizardText();
    static const ThemedColor& wizardTextMuted();
    static const ThemedColor& wizardTextDisabled();
    static const ThemedColor& wizardError();

    // White or black at an opacity, for shades that are no role of their own.
    static QColor white(double opacity);
    static QColor black(double opacity);

    // "#RRGGBB" or "rgba(r, g, b, a)" for a style sheet.
    static QString styleSheetValue(const QColor& color);
};

} // namespace sorvel
