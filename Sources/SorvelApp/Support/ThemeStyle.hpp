#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace sorvel {

// How the windows apply the theme's roles to Qt widgets: text styles relative to a font,
// palettes, plain labels and the few button styles. GUI thread only (fonts, palettes, widgets).
class ThemeStyle {
public:
    ThemeStyle() = delete;

    // Text styles relative to the window's font.
    static QFont title(const QFont& base);    // much larger, bold
    static QFont title2(const QFont& base);   // larger, bold
    static QFont headline(const QFont& base); // slightly larger, bold
    static QFont callout(const QFont& base);  // a little smaller than body
    static QFont caption(const QFont& base);  // smaller

    // The wizard's palette: its dark ground, light text and darker fields, whatever the system
    // palette is; disabled controls stay readable on the dark ground.
    static QPalette wizardPalette(const QPalette& base);
    // The colour roles that carry a tint in Qt widgets: selections, checked controls, links.
    static void applyTint(QPalette& palette, const QColor& tint);

    // A word-wrapped label of plain text in the colour and font.
    static QLabel* label(const QString& text, const QString& objectName, const QColor& colour,
                         const QFont& font, QWidget* parent);
    // The filled accent button with dark text, as the wizard shows it.
    static void makeProminent(QPushButton& button);
    // One checkable segment of a segmented choice on the wizard; the chosen one is filled with
    // the accent.
    static void makeSegment(QPushButton& button);
    // A borderless text button in the colour.
    static void makePlain(QPushButton& button, const QColor& colour);
};

} // namespace sorvel
