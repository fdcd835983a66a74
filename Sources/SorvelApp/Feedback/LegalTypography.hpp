#pragma once

#include <QFont>
#include <QPixmap>
#include <QString>

class QLabel;
class QStyle;

namespace sorvel {

// The text styles and colours of the information views: font sizes relative to the window's
// font, the secondary text colour and a themed symbol.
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

} // namespace LegalTypography

} // namespace sorvel
