#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QLabel;
class QStyle;

namespace sorvel {

// The text styles and colours of the information views: font sizes relative to the window's
// font, the secondary text colour, a themed symbol, and the main window's accent colour (kept
// here until the main-window palette type exists; the same value).
namespace LegalTypography {

QFont title2(const QFont& base);   // larger, bold
QFont headline(const QFont& base); // slightly larger, semibold
QFont callout(const QFont& base);  // the body size
QFont caption(const QFont& base);  // smaller
QFont monospacedCaption(const QFont& base);

// Word-wrapped, in the secondary text colour.
void makeSecondary(QLabel* label, const QFont& font);

// A freedesktop theme icon, or the style's warning/computer icon when the theme has none.
QPixmap symbol(const QString& name, QStyle* style, int size);

// #FF7A1A and the text on it, #1A1A1A.
inline QColor accent() {
    return QColor(0xFF, 0x7A, 0x1A);
}
inline QColor accentForeground() {
    return QColor(0x1A, 0x1A, 0x1A);
}

} // namespace LegalTypography

} // namespace sorvel
