#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace sorvel {

// The application's symbol pictures, named as the designs name them ("mic.fill", "circle",
// "checkmark.circle.fill", ...). A symbol is drawn from the desktop's icon theme when it has a
// matching icon and drawn by hand otherwise, so it shows even without a theme. The label keeps
// the symbol's name in its "symbolName" property, so tests and accessibility can read it.
//
// GUI thread only.
namespace SymbolIcon {

inline constexpr const char* nameProperty = "symbolName";

QPixmap pixmap(const QString& name, int size, const QColor& tint);
// A label showing the symbol; calling it again on the same label switches the symbol.
void apply(QLabel& label, const QString& name, int size, const QColor& tint);

} // namespace SymbolIcon

} // namespace sorvel
