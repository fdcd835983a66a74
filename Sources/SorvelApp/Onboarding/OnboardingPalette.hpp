#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QLabel;
class QPushButton;

namespace sorvel {

// The wizard's colours and text styles. The ground is the dark panel tint in every appearance,
// so the text colours are the light ones in every appearance too (dark text on it would be
// unreadable). Each colour is built once and the same object is returned on every read.
//
// GUI thread only (fonts and palettes).
namespace OnboardingPalette {

const QColor& background();       // #1C1C1E
const QColor& accent();           // #FF7A1A
const QColor& accentForeground(); // #1A1A1A
const QColor& textMain();         // #F5F1E8
const QColor& textMuted();        // textMain at 0.68
const QColor& border();           // white at 0.12

// The palette the wizard's root view sets on itself, and so on every page: the ground, the
// text colours and darker fields, whatever the system palette is.
QPalette widgetPalette(const QPalette& base);

// Text styles relative to the window's font.
QFont title(const QFont& base);    // much larger, bold
QFont title2(const QFont& base);   // larger, bold
QFont headline(const QFont& base); // slightly larger, bold
QFont callout(const QFont& base);  // a little smaller than body
QFont caption(const QFont& base);  // smaller

// A word-wrapped label of plain text in the colour and font.
QLabel* label(const QString& text, const QString& objectName, const QColor& colour,
              const QFont& font, QWidget* parent);
// The filled accent button with dark text.
void makeProminent(QPushButton& button);
// One checkable segment of a segmented choice; the chosen one is filled with the accent.
void makeSegment(QPushButton& button);
// A borderless text button in the colour.
void makePlain(QPushButton& button, const QColor& colour);

} // namespace OnboardingPalette

} // namespace sorvel
