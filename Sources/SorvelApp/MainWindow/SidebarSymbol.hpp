#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace sorvel {

// The sidebar's symbols ("house.fill", "note.text", "mic.fill", "cpu", "textformat.abc",
// "gearshape"), drawn by hand in one tint so a selected row can recolour its symbol with its
// title; desktop icon themes cannot be tinted. Any other name draws a ring with its initial.
// GUI thread only.
namespace SidebarSymbol {

// A square picture `size` points wide for the given device pixel ratio.
QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio);

} // namespace SidebarSymbol

} // namespace sorvel
